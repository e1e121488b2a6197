import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { createStores, type Stores, storesKey } from '@/settings/context';
import PromptsTab from '@/settings/PromptsTab.svelte';
import type { Prompt } from '@/settings/types';

import { type FakeShell, installShell } from '../fake-shell';

const fix: Prompt = {
  id: 'p1',
  name: 'Fix Grammar',
  systemPrompt: 'Fix it.',
  provider: 'openai',
  model: 'gpt-5.5',
  hotkey: { keyCode: 5, modifiers: 0xc0000 },
  inputMode: 'text',
  outputMode: 'paste',
  isActive: true,
  isDefault: true,
};
const local: Prompt = {
  ...fix,
  id: 'p2',
  name: 'Local',
  provider: 'ollama',
  model: 'llama3.2',
  hotkey: null,
  voiceStartHotkey: { keyCode: 59, modifiers: 0 },
  inputMode: 'voice',
  outputMode: 'overlay',
  isActive: false,
};

let shell: FakeShell;
let stores: Stores;
let keys: Record<string, boolean>;

async function settle() {
  for (let i = 0; i < 5; i++) await Promise.resolve();
  flushSync();
}

async function show(list: Prompt[] = [fix, local]) {
  stores.prompts.value = list;
  const view = render(PromptsTab, { context: new Map([[storesKey, stores]]) });
  await settle();
  return view;
}

const card = (name: string) =>
  [...document.querySelectorAll<HTMLElement>('.card')].find((c) => c.querySelector('.card-name-text')!.textContent === name)!;
const header = (name: string) => card(name).querySelector<HTMLElement>('.card-header')!;
// A card's editor, built by opening the card once when it has not been.
function editor(name: string): HTMLElement {
  if (!card(name).querySelector('.detail-row')) {
    header(name).click();
    flushSync();
  }
  return card(name);
}
const field = <T extends HTMLElement>(name: string, label: string) =>
  editor(name).querySelector<T>(`#${CSS.escape([...editor(name).querySelectorAll('label')].find((l) => l.textContent === label)!.htmlFor)}`)!;
const saves = () => shell.sent().filter((l) => l.startsWith('save_prompts'));
const saved = (...list: Prompt[]) => `save_prompts ${JSON.stringify({ prompts: list })}`;

async function reply(command: string, args: { provider?: string; model?: string }) {
  if (command === 'has_api_key') return keys[args.provider!];
  if (command === 'infer_provider') return args.model!.startsWith('claude') ? 'anthropic' : 'openai';
  if (command === 'add_prompt') return { ...fix, id: 'p3', name: 'New Prompt' };
  return null;
}

beforeEach(() => {
  shell = installShell('settings');
  keys = { openai: false, anthropic: true, google: false };
  shell.invoke.mockImplementation(reply);
  stores = createStores();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('PromptsTab cards', () => {
  it('draw each prompt in list order with its hotkey, modes and key warning', async () => {
    await show();
    expect([...document.querySelectorAll('.card-name-text')].map((n) => n.textContent)).toEqual(['Fix Grammar', 'Local']);
    const caps = (name: string) => [...card(name).querySelectorAll('.card-hotkey .keycap')].map((k) => k.textContent);
    expect(caps('Fix Grammar')).toEqual(['⌃', '⌥', 'G']);
    expect(caps('Local')).toEqual(['⌃']);
    expect(card('Fix Grammar').querySelector('.pipeline')!.textContent).toBe('Text → AI → Paste');
    expect(card('Local').querySelector('.pipeline')!.textContent).toBe('Voice → AI → Overlay');
    expect(card('Fix Grammar').querySelector<HTMLElement>('.no-key')!.title).toBe('No API key for OpenAI');
    expect(card('Local').querySelector('.no-key')).toBeNull();
    expect(card('Local').classList.contains('inactive')).toBe(true);
    expect(card('Fix Grammar').querySelector<HTMLInputElement>('.switch input')!.checked).toBe(true);
    expect(shell.sent()).toEqual([
      'has_api_key {"provider":"openai"}',
      'has_api_key {"provider":"anthropic"}',
      'has_api_key {"provider":"google"}',
    ]);
  });

  it('draw a card for each of two prompts that share an id', async () => {
    await show([fix, { ...fix, name: 'Copy' }, local]);
    expect([...document.querySelectorAll('.card-name-text')].map((n) => n.textContent)).toEqual(['Fix Grammar', 'Copy', 'Local']);
    stores.prompts.value = [{ ...fix, name: 'Copy' }, fix];
    flushSync();
    expect([...document.querySelectorAll('.card-name-text')].map((n) => n.textContent)).toEqual(['Copy', 'Fix Grammar']);
  });

  it('count every provider but ollama as keyless when a key question fails', async () => {
    keys = { openai: true, anthropic: true, google: true };
    shell.invoke.mockImplementation((command: string, args: { provider?: string }) =>
      args.provider === 'google' ? Promise.reject('no keyring') : reply(command, args),
    );
    await show();
    expect(card('Fix Grammar').querySelector('.no-key')).not.toBeNull();
    expect(card('Local').querySelector('.no-key')).toBeNull();
  });

  it('open one at a time, by click, Enter or Space on the header', async () => {
    await show();
    await fireEvent.click(header('Fix Grammar'));
    expect(header('Fix Grammar').getAttribute('aria-expanded')).toBe('true');
    const space = new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true });
    header('Local').dispatchEvent(space);
    flushSync();
    expect(space.defaultPrevented).toBe(true);
    expect(document.querySelectorAll('.card.expanded')).toHaveLength(1);
    expect(card('Local').classList.contains('expanded')).toBe(true);
    await fireEvent.keyDown(header('Local'), { key: 'Enter' });
    expect(document.querySelector('.card.expanded')).toBeNull();
  });

  it('keep clicks on their own controls from the header', async () => {
    await show();
    await fireEvent.click(card('Fix Grammar').querySelector('.switch input')!);
    await fireEvent.click(screen.getAllByTitle('Duplicate')[0]!);
    expect(document.querySelector('.card.expanded')).toBeNull();
    expect(shell.sent().slice(3)).toEqual([
      saved({ ...fix, isActive: false }, local),
      'duplicate_prompt {"id":"p1"}',
    ]);
  });

  it('delete only after the confirmation, collapsing the open one', async () => {
    await show();
    const confirm = vi.fn().mockReturnValue(false);
    vi.stubGlobal('confirm', confirm);
    await fireEvent.click(header('Fix Grammar'));
    await fireEvent.click(screen.getAllByTitle('Delete')[0]!);
    expect(confirm).toHaveBeenCalledWith('Are you sure you want to delete "Fix Grammar"? This cannot be undone.');
    expect(shell.sent()).toHaveLength(3);
    expect(card('Fix Grammar').classList.contains('expanded')).toBe(true);

    confirm.mockReturnValue(true);
    await fireEvent.click(screen.getAllByTitle('Delete')[0]!);
    expect(shell.sent().slice(3)).toEqual(['delete_prompt {"id":"p1"}']);
    expect(card('Fix Grammar').classList.contains('expanded')).toBe(false);
  });

  it('add a prompt that opens when the list brings it', async () => {
    await show();
    await fireEvent.click(screen.getByText('+ Add Prompt'));
    await settle();
    expect(shell.sent().slice(3)).toEqual(['add_prompt {}']);
    stores.prompts.value = [fix, local, { ...fix, id: 'p3', name: 'New Prompt' }];
    flushSync();
    expect(card('New Prompt').classList.contains('expanded')).toBe(true);
  });
});

describe('PromptsTab editor', () => {
  it('saves a typed name once, 400 ms after the last key, and each field on its own', async () => {
    vi.useFakeTimers();
    await show();
    const name = field<HTMLInputElement>('Fix Grammar', 'NAME');
    expect(name.placeholder).toBe('Prompt name');
    for (const text of ['Fix G', 'Fix Gr', 'Fix Gra']) {
      await fireEvent.input(name, { target: { value: text } });
      vi.advanceTimersByTime(200);
    }
    await fireEvent.input(field('Fix Grammar', 'SYSTEM PROMPT'), { target: { value: 'Be brief.' } });
    vi.advanceTimersByTime(199);
    expect(saves()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(saves()).toEqual([saved({ ...fix, name: 'Fix Gra' }, local)]);
    await vi.advanceTimersByTimeAsync(200);
    expect(saves()).toEqual([
      saved({ ...fix, name: 'Fix Gra' }, local),
      saved({ ...fix, name: 'Fix Gra', systemPrompt: 'Be brief.' }, local),
    ]);
    // The header follows once the save replaced the list.
    expect(card('Fix Gra')).toBeDefined();
  });

  it('keeps the typed text through a refresh while its save is pending', async () => {
    vi.useFakeTimers();
    await show();
    const name = field<HTMLInputElement>('Fix Grammar', 'NAME');
    name.value = 'Typing';
    await fireEvent.input(name);
    await fireEvent.click(card('Local').querySelector('.switch input')!);
    expect(name.value).toBe('Typing');
    await vi.advanceTimersByTimeAsync(400);
    expect(saves().at(-1)).toBe(saved({ ...fix, name: 'Typing' }, { ...local, isActive: true }));
  });

  it('saves the list unchanged when the prompt went before its edit fired', async () => {
    vi.useFakeTimers();
    await show();
    await fireEvent.input(field('Fix Grammar', 'NAME'), { target: { value: 'Gone' } });
    stores.prompts.value = [local];
    await vi.advanceTimersByTimeAsync(400);
    expect(saves()).toEqual([saved(local)]);
  });

  it('offers the catalogue with keyless providers disabled, and infers the provider', async () => {
    await show();
    const model = field<HTMLSelectElement>('Fix Grammar', 'MODEL');
    const options = [...model.options];
    expect(options).toHaveLength(16);
    expect(options.slice(0, 7).map((o) => [o.textContent, o.disabled])).toEqual([
      ['OpenAI: gpt-5.6-sol — no API key', true],
      ['OpenAI: gpt-5.6-terra — no API key', true],
      ['OpenAI: gpt-5.6-luna — no API key', true],
      ['OpenAI: gpt-5.5 — no API key', true],
      ['OpenAI: gpt-5.4-mini — no API key', true],
      ['OpenAI: gpt-5.4-nano — no API key', true],
      ['Anthropic: claude-fable-5', false],
    ]);
    expect(options.at(-1)!.textContent).toBe('Google: gemini-2.5-flash — no API key');
    expect(model.value).toBe('gpt-5.5');
    // (A model outside the catalogue leaves the select empty: happy-dom selects an option on
    // its own there, so the browser tests show that one.)

    model.value = 'claude-sonnet-5';
    await fireEvent.change(model);
    await settle();
    expect(shell.sent().slice(3)).toEqual([
      'infer_provider {"model":"claude-sonnet-5"}',
      saved({ ...fix, model: 'claude-sonnet-5', provider: 'anthropic' }, local),
    ]);
    expect(card('Fix Grammar').querySelector('.no-key')).toBeNull();
  });

  it.each([
    ['smartVoice', null, { inputMode: 'smartVoice', voiceSystemPrompt: 'Clean up the following transcribed speech. Fix grammar, remove filler words, format as clear text.' }],
    ['smartVoice', '', { inputMode: 'smartVoice', voiceSystemPrompt: 'Clean up the following transcribed speech. Fix grammar, remove filler words, format as clear text.' }],
    ['smartVoice', 'Mine.', { inputMode: 'smartVoice' }],
    ['textVoice', null, { inputMode: 'textVoice' }],
  ])('INPUT %s with voice prompt %j changes %j', async (mode, voice, change) => {
    await show([{ ...fix, voiceSystemPrompt: voice }]);
    const input = field<HTMLSelectElement>('Fix Grammar', 'INPUT');
    expect([...input.options].map((o) => o.textContent)).toEqual(['Text', 'Voice', 'Text + Voice', 'Smart Voice']);
    input.value = mode;
    await fireEvent.change(input);
    expect(saves()).toEqual([saved({ ...fix, voiceSystemPrompt: voice, ...change } as Prompt)]);
  });

  it('sends OUTPUT, and LINE BY LINE as true or null, never false', async () => {
    await show([{ ...fix, pasteLineByLine: false }]);
    const lines = field<HTMLInputElement>('Fix Grammar', 'LINE BY LINE');
    expect(lines.checked).toBe(false);
    await fireEvent.click(lines);
    stores.prompts.value = [{ ...fix, pasteLineByLine: true }];
    flushSync();
    expect(lines.checked).toBe(true);
    await fireEvent.click(lines);
    const output = field<HTMLSelectElement>('Fix Grammar', 'OUTPUT');
    expect([...output.options].map((o) => o.textContent)).toEqual(['Paste', 'Overlay', 'Clipboard']);
    output.value = 'clipboard';
    await fireEvent.change(output);
    await settle();
    expect(saves()).toEqual([
      saved({ ...fix, pasteLineByLine: true }),
      saved({ ...fix, pasteLineByLine: null }),
      saved({ ...fix, pasteLineByLine: null, outputMode: 'clipboard' }),
    ]);
    expect(card('Fix Grammar').textContent).not.toContain('LINE BY LINE');
  });

  it('shows the fields of each input mode', async () => {
    const labels = (name: string) => [...editor(name).querySelectorAll('.field-label')].map((l) => l.textContent);
    const hints = (name: string) => [...editor(name).querySelectorAll('.hint')].map((h) => h.textContent);
    await show([fix, { ...local, inputMode: 'textVoice' }, { ...fix, id: 'p4', name: 'Smart', inputMode: 'smartVoice', voiceSystemPrompt: 'V' }]);
    expect(labels('Fix Grammar')).toEqual(['NAME', 'MODEL', 'INPUT', 'OUTPUT', 'LINE BY LINE', 'HOTKEY', 'SYSTEM PROMPT']);
    expect(hints('Fix Grammar')).toEqual([]);
    expect(labels('Local')).toEqual(['NAME', 'MODEL', 'INPUT', 'OUTPUT', 'HOLD TO REC', 'START / STOP', 'SYSTEM PROMPT']);
    expect(hints('Local')).toEqual(['Use {instruction} where the voice instruction should be inserted']);
    expect(labels('Smart')).toEqual(['NAME', 'MODEL', 'INPUT', 'OUTPUT', 'LINE BY LINE', 'HOLD TO REC', 'START / STOP', 'PROMPT (WITH TEXT)', 'PROMPT (VOICE ONLY)']);
    expect(field<HTMLTextAreaElement>('Smart', 'PROMPT (WITH TEXT)').value).toBe('Fix it.');
    expect(field<HTMLTextAreaElement>('Smart', 'PROMPT (VOICE ONLY)').value).toBe('V');
  });

  it('saves an emptied voice prompt as null', async () => {
    vi.useFakeTimers();
    const smart: Prompt = { ...fix, inputMode: 'smartVoice', voiceSystemPrompt: 'V' };
    await show([smart]);
    await fireEvent.input(field('Fix Grammar', 'PROMPT (VOICE ONLY)'), { target: { value: '' } });
    await vi.advanceTimersByTimeAsync(400);
    expect(saves()).toEqual([saved({ ...smart, voiceSystemPrompt: null })]);
  });

  it('records into HOTKEY, sets both voice hotkeys from START / STOP, and clears', async () => {
    await show();
    const press = (code: string, held: KeyboardEventInit) =>
      document.body.dispatchEvent(new KeyboardEvent('keydown', { code, bubbles: true, cancelable: true, ...held }));
    await fireEvent.click(field('Fix Grammar', 'HOTKEY'));
    press('KeyK', { metaKey: true, shiftKey: true });
    await settle();
    await fireEvent.click(field('Local', 'START / STOP'));
    press('Digit1', { ctrlKey: true });
    await settle();
    await fireEvent.click(card('Local').querySelector('[title="Clear"]')!);
    await settle();
    const recorded = { ...fix, hotkey: { keyCode: 40, modifiers: 0x120000 } };
    const both = { keyCode: 18, modifiers: 0x40000 };
    expect(saves()).toEqual([
      saved(recorded, local),
      saved(recorded, { ...local, voiceStartHotkey: both, voiceStopHotkey: both }),
      saved(recorded, { ...local, voiceStartHotkey: null, voiceStopHotkey: null }),
    ]);
  });
});

describe('PromptsTab shared combinations', () => {
  const again: Prompt = { ...fix, id: 'p3', name: 'Fix Again', isDefault: false };
  const takenLine = (name: string, label: string) =>
    field(name, label).closest('.field')!.querySelector('.key-taken')?.textContent ?? null;

  it('say on the later prompt who has the key, until one of them lets it go', async () => {
    const voice: Prompt = { ...local, isActive: true, voiceStartHotkey: fix.hotkey };
    await show([fix, again, voice]);
    expect(takenLine('Fix Grammar', 'HOTKEY')).toBeNull();
    expect(takenLine('Fix Again', 'HOTKEY')).toBe('Already used by "Fix Grammar"');
    expect(takenLine('Local', 'START / STOP')).toBe('Already used by "Fix Grammar"');
    expect(takenLine('Local', 'HOLD TO REC')).toBeNull();

    // Cleared on the first, the key goes to the next in the list.
    await fireEvent.click(card('Fix Grammar').querySelector('[title="Clear"]')!);
    await settle();
    expect(takenLine('Fix Again', 'HOTKEY')).toBeNull();
    expect(takenLine('Local', 'START / STOP')).toBe('Already used by "Fix Again"');
  });
});

describe('PromptsTab with many prompts', () => {
  const many = Array.from({ length: 90 }, (_, i) => ({ ...fix, id: `m${i}`, name: `Prompt ${i}` }));
  const names = () => [...document.querySelectorAll('.card-name-text')].map((n) => n.textContent);

  it('puts a screenful of cards in at once and the rest a batch a frame, in order', async () => {
    await show(many);
    expect(names()).toEqual(many.slice(0, 16).map((p) => p.name));
    await vi.waitFor(() => expect(names()).toEqual(many.map((p) => p.name)), { timeout: 10_000 });
    // Once in, every card stays: a shorter list and a longer one again need no new batches.
    stores.prompts.value = many.slice(0, 10);
    flushSync();
    stores.prompts.value = many;
    flushSync();
    expect(names()).toHaveLength(90);
  });

  it('builds an editor once its card opens and keeps it, a recording in it going on', async () => {
    await show(many);
    expect(document.querySelectorAll('.card-detail textarea')).toHaveLength(0);
    await fireEvent.click(header('Prompt 7'));
    await fireEvent.click(field('Prompt 7', 'HOTKEY'));
    await fireEvent.click(header('Prompt 7'));
    expect(card('Prompt 7').classList.contains('expanded')).toBe(false);
    expect(card('Prompt 7').textContent).toContain('Press shortcut…');
    expect(document.querySelectorAll('.card-detail textarea')).toHaveLength(1);
  });
});

describe('PromptsTab refused commands', () => {
  const full = 'Could not save prompts: No space left on device';

  it('keep a refused edit in its field, marked, with why on its card, until a save stores it', async () => {
    vi.useFakeTimers();
    shell.invoke.mockImplementation((command: string, args: { provider?: string }) =>
      command === 'save_prompts' ? Promise.reject(full) : reply(command, args),
    );
    await show();
    const name = field<HTMLInputElement>('Fix Grammar', 'NAME');
    await fireEvent.input(name, { target: { value: 'Renamed' } });
    await vi.advanceTimersByTimeAsync(400);
    expect(saves()).toEqual([saved({ ...fix, name: 'Renamed' }, local)]);
    // The native side answers with its stored list; what was typed stays.
    shell.emit('prompts-changed', [fix, local]);
    flushSync();
    expect(name.value).toBe('Renamed');
    expect(name.getAttribute('aria-invalid')).toBe('true');
    expect(field('Renamed', 'SYSTEM PROMPT').getAttribute('aria-invalid')).toBe('false');
    expect(card('Renamed').querySelector('[role="alert"]')!.textContent).toBe(full);
    expect(card('Local').querySelector('[role="alert"]')).toBeNull();

    // A recorded key refused too stays, marked; the card says why.
    await fireEvent.click(field('Renamed', 'HOTKEY'));
    document.body.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyK', ctrlKey: true, bubbles: true, cancelable: true }));
    await vi.advanceTimersByTimeAsync(0);
    expect(field('Renamed', 'HOTKEY').classList.contains('unsaved')).toBe(true);
    expect(field('Renamed', 'HOTKEY').textContent).toContain('K');

    // The next save that goes through carries every unsaved edit and ends the marks.
    shell.invoke.mockImplementation(reply);
    await fireEvent.click(card('Local').querySelector<HTMLInputElement>('.switch input')!);
    await vi.advanceTimersByTimeAsync(0);
    const stored = { ...fix, name: 'Renamed', hotkey: { keyCode: 40, modifiers: 0x40000 } };
    expect(saves().at(-1)).toBe(saved(stored, { ...local, isActive: true }));
    expect(document.querySelector('[role="alert"]')).toBeNull();
    expect(document.querySelector('[aria-invalid="true"], .unsaved')).toBeNull();
    expect(name.value).toBe('Renamed');
  });

  it.each([
    ['add_prompt', () => screen.getByText('+ Add Prompt'), '.add-error'],
    ['duplicate_prompt', () => screen.getAllByTitle('Duplicate')[1]!, '.card:nth-of-type(2) .card-error'],
  ])('show a refused %s beside its button', async (command, button, where) => {
    shell.invoke.mockImplementation((name: string, args: { provider?: string }) =>
      name === command ? Promise.reject(full) : reply(name, args),
    );
    await show();
    await fireEvent.click(button());
    await settle();
    expect(document.querySelector(where)?.textContent).toBe(full);
    expect(document.querySelectorAll('[role="alert"]')).toHaveLength(1);
  });
});
