// The page's copies of the native settings, prompts and history. Each follows its change
// event; the two that the page edits send one change at a time, so an event that answers an
// older change never undoes a newer local edit.
//
// Each subscribes before it reads: a change made between the read and the subscription would
// otherwise never reach the page. The native side answers and emits in one order, so an event
// that comes before the read's answer is no newer than it.

import {
  getHistory,
  getPrompts,
  getSettings,
  listen,
  savePrompts,
  updateSettings,
} from '../lib/ipc';
import type { AppSettings, HistoryEntry, Prompt } from './types';

class Synced<T> {
  value: T = $state.raw() as T;
  #sending = false;
  #next: { value: T } | null = null;
  #held: { value: T } | null = null;

  constructor(
    start: T,
    private readonly send: (value: T) => Promise<unknown>,
  ) {
    this.value = start;
  }

  // The native side emits its change event before it answers, so the last event held while
  // a change was on its way is the native copy after that change.
  protected received(value: T): void {
    if (this.#sending) this.#held = { value };
    else this.value = value;
  }

  protected async commit(value: T): Promise<void> {
    this.value = value;
    if (this.#sending) {
      this.#next = { value };
      return;
    }
    this.#sending = true;
    let sending = value;
    for (;;) {
      try {
        await this.send(sending);
      } catch {
        // Not shown: the local copy keeps the edit until the next change event.
      }
      if (!this.#next) break;
      sending = this.#next.value;
      this.#next = null;
      this.#held = null;
    }
    this.#sending = false;
    const held = this.#held;
    this.#held = null;
    if (held) this.value = held.value;
  }

  protected follow(event: string): Promise<unknown> {
    return listen<T>(event, (e) => this.received(e.payload), 'any');
  }
}

export class SettingsStore extends Synced<AppSettings | null> {
  constructor() {
    super(null, (settings) => updateSettings(settings));
  }

  async load(): Promise<void> {
    await this.follow('settings-changed');
    this.value = await getSettings<AppSettings>();
  }

  // Sends the whole merged object, never only the changed keys.
  update(change: Partial<AppSettings>): Promise<void> {
    if (!this.value) return Promise.resolve();
    return this.commit({ ...this.value, ...change });
  }
}

export class PromptsStore extends Synced<Prompt[]> {
  constructor() {
    super([], (prompts) => savePrompts(prompts));
  }

  async load(): Promise<void> {
    await this.follow('prompts-changed');
    this.value = await getPrompts<Prompt[]>();
  }

  save(list: Prompt[]): Promise<void> {
    return this.commit(list);
  }
}

export class HistoryStore {
  value: HistoryEntry[] = $state.raw([]);

  async load(): Promise<void> {
    await listen<HistoryEntry[]>('history-changed', (e) => (this.value = e.payload), 'any');
    this.value = await getHistory<HistoryEntry[]>();
  }
}
