// Browser key events (W3C `code`, so any keyboard layout) turned into the combination form the
// native side registers: a virtual key code plus modifier flag bits.

import { fieldMark } from './prompts';
import type { HotkeyCombo, Prompt } from './types';

export const keyCodes: Readonly<Record<string, number>> = {
  KeyA: 0, KeyS: 1, KeyD: 2, KeyF: 3, KeyH: 4, KeyG: 5, KeyZ: 6, KeyX: 7, KeyC: 8, KeyV: 9,
  KeyB: 11, KeyQ: 12, KeyW: 13, KeyE: 14, KeyR: 15, KeyY: 16, KeyT: 17, KeyO: 31, KeyU: 32,
  KeyI: 34, KeyP: 35, KeyL: 37, KeyJ: 38, KeyK: 40, KeyN: 45, KeyM: 46,
  Digit1: 18, Digit2: 19, Digit3: 20, Digit4: 21, Digit6: 22, Digit5: 23, Digit9: 25,
  Digit7: 26, Digit8: 28, Digit0: 29,
  Equal: 24, Minus: 27, BracketRight: 30, BracketLeft: 33, Quote: 39, Semicolon: 41,
  Backslash: 42, Comma: 43, Slash: 44, Period: 47, Backquote: 50,
  Enter: 36, Tab: 48, Space: 49,
};

export const modifierKeyCodes: Readonly<Record<string, number>> = {
  ControlLeft: 59, ControlRight: 62, ShiftLeft: 56, ShiftRight: 60,
  AltLeft: 58, AltRight: 61, MetaLeft: 55, MetaRight: 54,
};

export const flags = { control: 0x40000, option: 0x80000, shift: 0x20000, command: 0x100000 };

// The flag each modifier key sets, by the start of its code ("ControlLeft" → Control).
const flagOfModifierKey: ReadonlyArray<[string, number]> = [
  ['Control', flags.control],
  ['Alt', flags.option],
  ['Shift', flags.shift],
  ['Meta', flags.command],
];

const specialNames: Readonly<Record<number, string>> = {
  24: '=', 27: '-', 30: ']', 33: '[', 39: "'", 41: ';', 42: '\\', 43: ',', 44: '/', 47: '.',
  50: '`', 36: '↩', 48: '⇥', 49: 'Space',
};

export const keyNames: Readonly<Record<number, string>> = Object.fromEntries(
  Object.entries(keyCodes).map(([code, key]) => [key, specialNames[key] ?? code.slice(-1)]),
);

export const modifierKeySymbols: Readonly<Record<number, string>> = {
  54: '⌘', 55: '⌘', 56: '⇧', 60: '⇧', 58: '⌥', 61: '⌥', 59: '⌃', 62: '⌃', 63: 'fn',
};

export type KeyInput = Pick<KeyboardEvent, 'code' | 'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey'> &
  Partial<Pick<KeyboardEvent, 'getModifierState' | 'repeat'>>;

// WebKitGTK names the Super keys, which stand for Command here, "OSLeft" and "OSRight".
const sameKeys: Readonly<Record<string, string>> = { OSLeft: 'MetaLeft', OSRight: 'MetaRight' };
const codeOf = (e: KeyInput) => sameKeys[e.code] ?? e.code;

// Right Alt is Option also where the layout makes it AltGr; Super is Command.
export function modifierFlagsOf(e: KeyInput): number {
  const held = (name: string) => e.getModifierState?.(name) === true;
  const option = e.altKey || held('AltGraph');
  const command = e.metaKey || held('OS') || held('Super');
  return (
    (e.ctrlKey ? flags.control : 0) |
    (option ? flags.option : 0) |
    (e.shiftKey ? flags.shift : 0) |
    (command ? flags.command : 0)
  );
}

// The flag a modifier key sets ("ControlLeft" → Control), 0 for any other key.
function flagOfKey(code: string): number {
  if (!Object.hasOwn(modifierKeyCodes, code)) return 0;
  return flagOfModifierKey.find(([name]) => code.startsWith(name))?.[1] ?? 0;
}

export function comboToKeycaps(combo: HotkeyCombo): string[] {
  const lone = modifierKeySymbols[combo.keyCode];
  if (combo.modifiers === 0 && lone) return [lone];
  const caps: string[] = [];
  if (combo.modifiers & flags.control) caps.push('⌃');
  if (combo.modifiers & flags.option) caps.push('⌥');
  if (combo.modifiers & flags.shift) caps.push('⇧');
  if (combo.modifiers & flags.command) caps.push('⌘');
  caps.push(keyNames[combo.keyCode] ?? `Key${combo.keyCode}`);
  return caps;
}

// What a key event means to a running recording: nothing (it goes on), "stop" (it ends with
// the combination unchanged) or a value for the field (it ends with that value).
export type Outcome = undefined | 'stop' | { combo: HotkeyCombo | null };

// One recording's state: a modifier pressed alone so far, whether a combination was already
// taken while modifiers are still held, and the keys held down since it started. A held
// modifier counts even where the event's flags leave it out (WebKitGTK never sets `metaKey`
// for Super), and a combination is never recorded without a key the user holds: while a key
// that cannot be recorded is held, nothing is.
export class HotkeyCapture {
  #pending: number | null = null;
  #done = false;
  readonly #held = new Set<string>();

  down(e: KeyInput): Outcome {
    const code = codeOf(e);
    // A held key repeats its key-down; one physical press is one press.
    if (e.repeat) return undefined;
    if (code === 'Escape') return 'stop';
    if (code === 'Backspace' || code === 'Delete') return { combo: null };
    if (Object.hasOwn(modifierKeyCodes, code)) {
      this.#held.add(code);
      this.#pending = this.#pending === null && !this.#done ? modifierKeyCodes[code]! : null;
      return undefined;
    }
    const unrecordable = [...this.#held].some((held) => !Object.hasOwn(modifierKeyCodes, held));
    this.#held.add(code);
    const modifiers = modifierFlagsOf(e) | this.#heldFlags();
    if (unrecordable || modifiers === 0 || !Object.hasOwn(keyCodes, code)) return undefined;
    this.#done = true;
    this.#pending = null;
    return { combo: { keyCode: keyCodes[code]!, modifiers } };
  }

  // GTK reports a key-up with the state from before it, so the released modifier may still
  // show as held.
  up(e: KeyInput): Outcome {
    const code = codeOf(e);
    this.#held.delete(code);
    if (((modifierFlagsOf(e) & ~flagOfKey(code)) | this.#heldFlags()) !== 0) return undefined;
    const pending = this.#done ? null : this.#pending;
    this.#pending = null;
    this.#done = false;
    return pending === null ? undefined : { combo: { keyCode: pending, modifiers: 0 } };
  }

  #heldFlags(): number {
    let held = 0;
    for (const code of this.#held) held |= flagOfKey(code);
    return held;
  }
}

// The combination the hotkey service grabs for a combo, or none when it registers none: a
// modifier key alone goes to the modifier monitor (where every binding of a key acts), a
// key without a service key is skipped, and only Control, Option, Shift and Command count.
function grabbed(combo: HotkeyCombo): string | null {
  if (combo.keyCode >= 51 || combo.keyCode === 10) return null;
  const modifiers = combo.modifiers & (flags.control | flags.option | flags.shift | flags.command);
  return `${combo.keyCode}:${modifiers}`;
}

// The key fields whose combination an earlier prompt already holds, by their `fieldMark`, with
// the name of the prompt that holds it. Registration goes in list order and the first
// keeps a combination; inactive prompts register nothing, a text prompt only its hotkey, and
// a voice prompt's start key is left out when it is its hold key.
export function takenKeys(prompts: readonly Prompt[]): Map<string, string> {
  const owners = new Map<string, string>();
  const taken = new Map<string, string>();
  for (const prompt of prompts) {
    if (!prompt.isActive) continue;
    const fields: ('hotkey' | 'voiceStartHotkey')[] = prompt.inputMode === 'text' ? ['hotkey'] : ['hotkey', 'voiceStartHotkey'];
    for (const field of fields) {
      const combo = prompt[field];
      if (!combo) continue;
      if (field === 'voiceStartHotkey' && sameCombo(combo, prompt.hotkey)) continue;
      const key = grabbed(combo);
      if (key === null) continue;
      const owner = owners.get(key);
      if (owner === undefined) owners.set(key, prompt.name);
      else taken.set(fieldMark(prompt.id, field), owner);
    }
  }
  return taken;
}

const sameCombo = (a: HotkeyCombo, b: HotkeyCombo | null | undefined) =>
  !!b && a.keyCode === b.keyCode && a.modifiers === b.modifiers;
