import { describe, expect, it } from 'vitest';

import { comboToKeycaps, HotkeyCapture, keyCodes, keyNames, type KeyInput, type Outcome, takenKeys } from '@/settings/hotkeys';
import type { HotkeyCombo, InputMode, Prompt } from '@/settings/types';

const modifierOf: Record<string, keyof KeyInput> = {
  ControlLeft: 'ctrlKey', ControlRight: 'ctrlKey', AltLeft: 'altKey', AltRight: 'altKey',
  ShiftLeft: 'shiftKey', ShiftRight: 'shiftKey', MetaLeft: 'metaKey', MetaRight: 'metaKey',
};

// Plays "+Code" (press), "*Code" (the key's autorepeat while held) and "-Code" (release) as a
// browser reports them: a modifier's own key-down already shows it held, its key-up no longer
// does; WebKitGTK's Super keys, "OSLeft" and "OSRight", show in no flag at all. Gives the
// first outcome.
function record(keys: string): Outcome | 'nothing' {
  const capture = new HotkeyCapture();
  const held = new Set<string>();
  for (const step of keys.split(' ')) {
    const code = step.slice(1);
    const down = step[0] !== '-';
    if (modifierOf[code]) down ? held.add(code) : held.delete(code);
    const flag = (name: keyof KeyInput) => [...held].some((c) => modifierOf[c] === name);
    const e = { code, ctrlKey: flag('ctrlKey'), altKey: flag('altKey'), shiftKey: flag('shiftKey'), metaKey: flag('metaKey'), repeat: step[0] === '*' };
    const outcome = down ? capture.down(e) : capture.up(e);
    if (outcome !== undefined) return outcome;
  }
  return 'nothing';
}

const combo = (keyCode: number, modifiers: number) => ({ combo: { keyCode, modifiers } });

describe('recording a hotkey', () => {
  it.each([
    ['+ControlLeft +KeyA', combo(0, 0x40000)],
    ['+MetaLeft +ShiftLeft +KeyK', combo(40, 0x120000)],
    ['+ControlRight +AltLeft +KeyT', combo(17, 0xc0000)],
    ['+ShiftRight +Digit5', combo(23, 0x20000)],
    ['+AltRight +Digit0', combo(29, 0x80000)],
    ['+ControlLeft +Backquote', combo(50, 0x40000)],
    ['+ControlLeft +Backslash', combo(42, 0x40000)],
    ['+MetaRight +Space', combo(49, 0x100000)],
    ['+ControlLeft +Enter', combo(36, 0x40000)],
    // a modifier alone, by its physical place
    ['+ControlLeft -ControlLeft', combo(59, 0)],
    ['+ControlRight -ControlRight', combo(62, 0)],
    ['+ShiftLeft -ShiftLeft', combo(56, 0)],
    ['+ShiftRight -ShiftRight', combo(60, 0)],
    ['+AltLeft -AltLeft', combo(58, 0)],
    ['+AltRight -AltRight', combo(61, 0)],
    ['+MetaLeft -MetaLeft', combo(55, 0)],
    ['+MetaRight -MetaRight', combo(54, 0)],
    // an unmapped key held with a modifier leaves the modifier alone
    ['+ControlLeft +F5 -F5 -ControlLeft', combo(59, 0)],
    // a modifier held long enough to repeat is still one press
    ['+ControlLeft *ControlLeft -ControlLeft', combo(59, 0)],
    ['+AltRight *AltRight *AltRight *AltRight -AltRight', combo(61, 0)],
    ['+ShiftLeft *ShiftLeft +KeyK', combo(40, 0x20000)],
    ['+Escape', 'stop'],
    ['+ControlLeft +Escape', 'stop'],
    ['+Backspace', { combo: null }],
    ['+Delete', { combo: null }],
    // Super as WebKitGTK reports it is Command: the held key sets the flag
    ['+OSLeft +ShiftLeft +KeyK', combo(40, 0x120000)],
    ['+ShiftLeft +OSRight +KeyK', combo(40, 0x120000)],
    ['+OSLeft *OSLeft +KeyJ', combo(38, 0x100000)],
    ['+OSLeft -OSLeft', combo(55, 0)],
    ['+OSRight -OSRight', combo(54, 0)],
    ['+OSLeft +ControlLeft -ControlLeft +KeyA', combo(0, 0x100000)],
  ] as const)('%s', (keys, outcome) => {
    expect(record(keys)).toEqual(outcome);
  });

  it.each([
    '+ControlLeft +AltLeft -AltLeft -ControlLeft',
    '+ControlLeft +AltLeft -ControlLeft -AltLeft',
    '+KeyA -KeyA',
    '+Digit1 -Digit1',
    '+CapsLock -CapsLock',
    '+ShiftLeft +CapsLock',
    '+ControlLeft +F5',
    '+ControlLeft +ArrowUp',
    '+ControlLeft +Numpad1',
    '+ControlLeft +IntlBackslash',
    '+ControlLeft +Unidentified',
    '+ControlLeft +',
    '+OSLeft +ShiftLeft -ShiftLeft -OSLeft',
    // a key held that cannot be recorded: never the combination without it
    '+ControlLeft +F5 +KeyK',
    '+Unidentified +ShiftLeft +KeyK',
    '+ +ShiftLeft +KeyK',
  ])('%s records nothing', (keys) => {
    expect(record(keys)).toBe('nothing');
  });

  it('goes on after two modifiers, and then takes a lone one', () => {
    expect(record('+ControlLeft +AltLeft -AltLeft -ControlLeft +ShiftLeft -ShiftLeft')).toEqual(combo(56, 0));
  });

  it('takes a released modifier as up even when its key-up still shows it held', () => {
    // GTK reports the state from before the event, so a modifier's key-up may still carry it.
    const capture = new HotkeyCapture();
    const held = { ctrlKey: false, altKey: false, shiftKey: false, metaKey: true };
    expect(capture.down({ code: 'MetaRight', ...held })).toBeUndefined();
    expect(capture.up({ code: 'MetaRight', ...held })).toEqual(combo(54, 0));
  });

  it('counts AltGr as Option', () => {
    const capture = new HotkeyCapture();
    const altGr = (code: string) => ({
      code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false,
      getModifierState: (key: string) => key === 'AltGraph',
    });
    expect(capture.down(altGr('AltRight'))).toBeUndefined();
    expect(capture.down(altGr('KeyQ'))).toEqual(combo(12, 0x80000));
  });

  it('knows 50 keys, each with a key-cap name', () => {
    expect(Object.keys(keyCodes)).toHaveLength(50);
    expect(Object.values(keyCodes).map((code) => keyNames[code] === undefined)).not.toContain(true);
  });
});

describe('key caps', () => {
  it.each([
    [59, 0, ['⌃']],
    [54, 0, ['⌘']],
    [61, 0, ['⌥']],
    [63, 0, ['fn']],
    [40, 0x120000, ['⇧', '⌘', 'K']],
    [17, 0xc0000, ['⌃', '⌥', 'T']],
    [0x0, 0x1e0000, ['⌃', '⌥', '⇧', '⌘', 'A']],
    [0, 0, ['A']],
    [23, 0x40000, ['⌃', '5']],
    [42, 0x40000, ['⌃', '\\']],
    [39, 0x40000, ['⌃', "'"]],
    [50, 0x80000, ['⌥', '`']],
    [36, 0x100000, ['⌘', '↩']],
    [48, 0x80000, ['⌥', '⇥']],
    [49, 0x40000, ['⌃', 'Space']],
    [59, 0x100000, ['⌘', 'Key59']],
    [122, 0x40000, ['⌃', 'Key122']],
  ])('{keyCode %d, modifiers %d}', (keyCode, modifiers, caps) => {
    expect(comboToKeycaps({ keyCode, modifiers })).toEqual(caps);
  });
});

describe('combinations two prompts share', () => {
  const ctrlAltG = { keyCode: 5, modifiers: 0xc0000 };
  const fnControl = { keyCode: 63, modifiers: 0 };
  type Keys = { hotkey?: HotkeyCombo; voiceStartHotkey?: HotkeyCombo; inputMode?: InputMode; isActive?: boolean };
  const prompt = (id: string, keys: Keys) =>
    ({ id, name: `Prompt ${id}`, inputMode: 'text', isActive: true, ...keys }) as Prompt;

  it.each<[string, Keys, Keys, Record<string, string>]>([
    ['the later text prompt loses it', { hotkey: ctrlAltG }, { hotkey: ctrlAltG }, { 'b:hotkey': 'Prompt a' }],
    ['Caps Lock and Function bits do not tell them apart', { hotkey: ctrlAltG }, { hotkey: { keyCode: 5, modifiers: 0xc0000 | 0x10000 | 0x800000 } }, { 'b:hotkey': 'Prompt a' }],
    ['other modifiers do', { hotkey: ctrlAltG }, { hotkey: { keyCode: 5, modifiers: 0x40000 } }, {}],
    ['an inactive prompt holds nothing', { hotkey: ctrlAltG, isActive: false }, { hotkey: ctrlAltG }, {}],
    ['a voice start key counts', { hotkey: ctrlAltG }, { inputMode: 'voice', voiceStartHotkey: ctrlAltG }, { 'b:voiceStartHotkey': 'Prompt a' }],
    ['a text prompt registers no start key', { voiceStartHotkey: ctrlAltG }, { hotkey: ctrlAltG }, {}],
    ['a voice prompt with one key for both holds it once', { inputMode: 'voice', hotkey: ctrlAltG, voiceStartHotkey: ctrlAltG }, {}, {}],
    ['modifier keys alone act for every prompt', { hotkey: fnControl }, { hotkey: fnControl }, {}],
    ['a key that is never registered is no one’s', { hotkey: { keyCode: 53, modifiers: 0x40000 } }, { hotkey: { keyCode: 53, modifiers: 0x40000 } }, {}],
  ])('%s', (_, first, second, taken) => {
    expect(Object.fromEntries(takenKeys([prompt('a', first), prompt('b', second)]))).toEqual(taken);
  });
});
