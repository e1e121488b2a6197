// The one instance of each store, shared by the shell and every tab through the component
// context.

import { getContext, setContext } from 'svelte';

import { HistoryStore, PromptsStore, SettingsStore } from './stores.svelte';

export interface Stores {
  settings: SettingsStore;
  prompts: PromptsStore;
  history: HistoryStore;
}

export const storesKey = Symbol('stores');

export function createStores(): Stores {
  return { settings: new SettingsStore(), prompts: new PromptsStore(), history: new HistoryStore() };
}

export function provideStores(stores: Stores): Stores {
  return setContext(storesKey, stores);
}

export function useStores(): Stores {
  return getContext<Stores>(storesKey);
}
