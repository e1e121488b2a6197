// The page's copies of the native settings, prompts and history. Each follows its change
// event; the two that the page edits send one change at a time, so an event that answers an
// older change never undoes a newer local edit. A change the native side refuses stays in the
// local copy, marked as not saved with the reason, so what the user typed is not lost; the
// next save that goes through stores it with the rest of the copy.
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
  // What the edits not yet stored changed, refused ones included.
  #marks: string[] = [];
  #sending = false;
  #next: { value: T } | null = null;
  #held: { value: T } | null = null;

  constructor(
    start: T,
    private readonly send: (value: T) => Promise<unknown>,
  ) {
    this.#value = start;
  }

  get value(): T {
    return this.#value;
  }

  // Set from outside only with a copy the native side answered: it replaces every edit.
  set value(value: T) {
    this.#value = value;
    this.#marks = [];
    this.failure = null;
  }

  // The native side emits its change event before it answers, so the last event held while
  // a change was on its way is the native copy after that change. While a refused edit waits
  // for the next save, the local copy keeps it.
  protected received(value: T): void {
    if (this.#sending) this.#held = { value };
    else this.#value = this.failure ? this.withUnsaved(value, this.#value, this.#marks) : value;
  }

  // The native copy with the edits that `marks` name taken from the local one. As a rule the
  // local copy is kept whole: it is what the page sends next.
  protected withUnsaved(_native: T, local: T, _marks: readonly string[]): T {
    return local;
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
      // The local copy keeps what was refused, marked by every edit not yet stored.
      this.#marks = [...new Set(this.#marks)];
      this.failure = { marks: [...this.#marks], message: refused };
      if (held) this.#value = this.withUnsaved(held.value, this.#value, this.#marks);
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

  // The marks are the keys edited: a change made elsewhere to the other keys is taken.
  protected override withUnsaved(
    native: AppSettings | null,
    local: AppSettings | null,
    marks: readonly string[],
  ): AppSettings | null {
    if (!native || !local) return local;
    const edited = Object.entries(local).filter(([key]) => marks.includes(key));
    return { ...native, ...Object.fromEntries(edited) };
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
