// The page's copies of the native settings, prompts and history. Each follows its change
// event; the two that the page edits send one change at a time, so an event that answers an
// older change never undoes a newer local edit, and a change the native side refuses gives
// way to the native copy again, its reason kept for the page to show.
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
import { errorText } from '../lib/error-text';
import type { AppSettings, HistoryEntry, Prompt } from './types';

// A save the native side refused: what it changed (the marks its callers gave) and why.
export interface SaveFailure {
  marks: readonly string[];
  message: string;
}

class Synced<T> {
  #value: T = $state.raw() as T;
  // The last save refused, until a later one is stored.
  failure: SaveFailure | null = $state(null);
  // The native copy as last known: what the page shows again when a save is refused.
  #stored: T;
  // What the edits not yet stored changed.
  #marks: string[] = [];
  #sending = false;
  #next: { value: T } | null = null;
  #held: { value: T } | null = null;

  constructor(
    start: T,
    private readonly send: (value: T) => Promise<unknown>,
  ) {
    this.#value = this.#stored = start;
  }

  get value(): T {
    return this.#value;
  }

  // Set from outside only with a copy the native side answered.
  set value(value: T) {
    this.#value = this.#stored = value;
  }

  // The native side emits its change event before it answers, so the last event held while
  // a change was on its way is the native copy after that change.
  protected received(value: T): void {
    this.#stored = value;
    if (this.#sending) this.#held = { value };
    else this.#value = value;
  }

  protected async commit(value: T, marks: readonly string[]): Promise<void> {
    this.#value = value;
    this.#marks.push(...marks);
    if (this.#sending) {
      this.#next = { value };
      return;
    }
    this.#sending = true;
    let sending = value;
    let refused: string | null = null;
    for (;;) {
      const covered = this.#marks.length;
      try {
        await this.send(sending);
        // A save is whole: it stores every edit made before it, also those refused earlier.
        this.#marks.splice(0, covered);
        this.#stored = this.#held?.value ?? sending;
        refused = null;
        this.failure = null;
      } catch (error) {
        refused = errorText(error);
      }
      if (!this.#next) break;
      sending = this.#next.value;
      this.#next = null;
      this.#held = null;
    }
    this.#sending = false;
    const held = this.#held;
    this.#held = null;
    if (refused !== null) {
      // Never shown as stored when it is not: the native copy comes back, with the reason.
      this.failure = { marks: [...new Set(this.#marks)], message: refused };
      this.#marks = [];
      this.#value = held?.value ?? this.#stored;
    } else if (held) {
      this.#value = held.value;
    }
  }

  // The reason a refused save gives for what carried this mark, if it was refused.
  failureOf(mark: string): string | null {
    return this.failure?.marks.includes(mark) ? this.failure.message : null;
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

  // Sends the whole merged object, never only the changed keys. A refusal is marked with the
  // keys of the change.
  update(change: Partial<AppSettings>): Promise<void> {
    if (!this.value) return Promise.resolve();
    return this.commit({ ...this.value, ...change }, Object.keys(change));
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

  // `marks` name what the new list changes (prompt ids, as a rule), for a refusal to show by.
  save(list: Prompt[], marks: readonly string[] = []): Promise<void> {
    return this.commit(list, marks);
  }
}

export class HistoryStore {
  value: HistoryEntry[] = $state.raw([]);

  async load(): Promise<void> {
    await listen<HistoryEntry[]>('history-changed', (e) => (this.value = e.payload), 'any');
    this.value = await getHistory<HistoryEntry[]>();
  }
}
