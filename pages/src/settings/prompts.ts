// What the prompts tab offers and how its edits become a new prompt list.

import type { Provider } from '../lib/ipc';
import type { Prompt } from './types';

export const modelCatalogue: ReadonlyArray<{ provider: Provider; models: readonly string[] }> = [
  {
    provider: 'openai',
    models: ['gpt-5.6-sol', 'gpt-5.6-terra', 'gpt-5.6-luna', 'gpt-5.5', 'gpt-5.4-mini', 'gpt-5.4-nano'],
  },
  {
    provider: 'anthropic',
    models: ['claude-fable-5', 'claude-opus-4-8', 'claude-sonnet-5', 'claude-sonnet-4-6', 'claude-haiku-4-5'],
  },
  {
    provider: 'google',
    models: ['gemini-3.5-flash', 'gemini-3.1-pro-preview', 'gemini-3.1-flash-lite', 'gemini-2.5-pro', 'gemini-2.5-flash'],
  },
];

export const defaultVoiceSystemPrompt =
  'Clean up the following transcribed speech. Fix grammar, remove filler words, format as clear text.';

export const instructionHint = 'Use {instruction} where the voice instruction should be inserted';

export type KeyAvailability = Partial<Record<Provider, boolean>>;

export const startKeyAvailability: KeyAvailability = {
  openai: false,
  anthropic: false,
  google: false,
  ollama: true,
};

// What marks an edit of one field of one prompt, for a refused save or a taken key to show by.
export const fieldMark = (id: string, field: string) => `${id}:${field}`;

// The prompt of that id with the change's keys winning; the others stay as they are.
export function withChange(list: readonly Prompt[], id: string, change: Partial<Prompt>): Prompt[] {
  return list.map((p) => (p.id === id ? { ...p, ...change } : p));
}

// One running timer per key: a new call under a key replaces the timer pending under it.
export class Debouncer {
  readonly #timers = new Map<string, ReturnType<typeof setTimeout>>();

  constructor(private readonly delayMs: number) {}

  run(key: string, action: () => void): void {
    clearTimeout(this.#timers.get(key));
    this.#timers.set(
      key,
      setTimeout(() => {
        this.#timers.delete(key);
        action();
      }, this.delayMs),
    );
  }
}
