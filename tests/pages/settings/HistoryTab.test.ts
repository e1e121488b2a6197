import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { createStores, type Stores, storesKey } from '@/settings/context';
import HistoryTab from '@/settings/HistoryTab.svelte';
import type { HistoryEntry, Prompt } from '@/settings/types';

import { type FakeShell, installShell } from '../fake-shell';
import { useTimeZone } from './time-zone';

let shell: FakeShell;
let stores: Stores;
let writeText: ReturnType<typeof vi.fn>;

function entry(id: string, change: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id,
    timestamp: '2025-03-07T09:05:02Z',
    promptId: 'p-fix',
    inputText: `in ${id}`,
    outputText: `out ${id}`,
    provider: 'openai',
    model: 'gpt-5.4-mini',
    isError: false,
    ...change,
  };
}

// The native side answers get_history with the list; the store then follows its event.
async function mountTab(list: HistoryEntry[]) {
  stores = createStores();
  stores.prompts.value = [{ id: 'p-fix', name: 'Fix Grammar' } as Prompt];
  shell.invoke.mockImplementation(async (command: string) => (command === 'get_history' ? list : null));
  await stores.history.load();
  shell.invoke.mockReset().mockResolvedValue(null);
  return render(HistoryTab, { context: new Map([[storesKey, stores]]) });
}

const rows = () => [...document.querySelectorAll<HTMLElement>('.entry')];
const heads = () => rows().map((r) => r.querySelector<HTMLButtonElement>('.entry-head')!);
const detail = () => document.querySelector<HTMLElement>('.entry-text')?.textContent;
const clearAll = () => screen.queryByRole('button', { name: 'Clear All' });
const settle = () => new Promise((r) => setTimeout(r));
const spans = (el: Element) =>
  [...el.querySelectorAll<HTMLElement>('.entry-pipeline .smart, .entry-pipeline .pipeline > span')].map((s) => [s.textContent, s.style.color]);

useTimeZone('UTC');
beforeEach(() => {
  shell = installShell('settings');
  writeText = vi.fn().mockResolvedValue(undefined);
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('history tab', () => {
  it('without entries shows the empty state and no "Clear All"', async () => {
    await mountTab([]);
    expect(screen.getByRole('heading').textContent).toBe('History');
    expect([...document.querySelectorAll('.history-empty div')].map((d) => d.textContent)).toEqual([
      'No history yet',
      'Workflow results will appear here',
    ]);
    expect(document.querySelector('.history-empty svg')!.getAttribute('width')).toBe('36');
    expect(clearAll()).toBeNull();
  });

  it('lists entries newest first, and an entry recorded meanwhile at the top', async () => {
    await mountTab([
      entry('a', { timestamp: '2025-03-07T09:05:02Z' }),
      entry('b', { promptId: 'gone', provider: 'anthropic', model: 'claude-sonnet-4-6', isError: true }),
      entry('c', { timestamp: 'not a date', provider: 'ollama', model: 'llama3' }),
    ]);
    const line = (row: HTMLElement) =>
      ['.entry-name', '.entry-error', '.entry-model', '.entry-time'].map(
        (s) => row.querySelector(s)?.textContent ?? null,
      );
    expect(rows().map(line)).toEqual([
      ['Fix Grammar', null, 'Ollama: llama3', 'not a date'],
      ['Unknown', '⚠', 'Anthropic: claude-sonnet-4-6', '2025-03-07 09:05:02'],
      ['Fix Grammar', null, 'OpenAI: gpt-5.4-mini', '2025-03-07 09:05:02'],
    ]);
    expect(rows()[1]!.querySelector<HTMLElement>('.entry-error')!.title).toBe('Error');
    expect(heads()[0]!.querySelector('.chevron')!.textContent).toBe('›');
    expect(clearAll()).not.toBeNull();

    shell.emit('history-changed', [...stores.history.value, entry('d', { inputText: 'newest' })]);
    flushSync();
    expect(rows().map((r) => r.querySelector('.entry-model')!.textContent)).toHaveLength(4);
    await fireEvent.click(heads()[0]!);
    expect(detail()).toBe('── INPUT ──\nnewest\n\n── RESULT ──\nout d');
  });

  it('draws the pipeline of the modes the run used', async () => {
    await mountTab([
      entry('none'),
      entry('only-input', { inputMode: 'text' }),
      entry('plain', { inputMode: 'textVoice', outputMode: 'clipboard' }),
      entry('smart-voice', { inputMode: 'smartVoice', outputMode: 'paste', inputText: '' }),
      entry('smart-text', { inputMode: 'smartVoice', outputMode: 'overlay', inputText: 'selected' }),
    ]);
    expect(rows().map(spans)).toEqual([
      [
        ['⚡', ''],
        ['Text + Voice', 'var(--mode-textvoice)'],
        ['→ AI →', ''],
        ['Overlay', 'var(--mode-overlay)'],
      ],
      [
        ['⚡', ''],
        ['Voice', 'var(--mode-voice)'],
        ['→ AI →', ''],
        ['Paste', 'var(--mode-paste)'],
      ],
      [
        ['Text + Voice', 'var(--mode-textvoice)'],
        ['→ AI →', ''],
        ['Clipboard', 'var(--mode-clipboard)'],
      ],
      [],
      [],
    ]);
  });

  it('expands one entry at a time and collapses it on a second click', async () => {
    await mountTab([
      entry('a', { systemPrompt: 'Fix it.', voiceInstruction: 'formal' }),
      entry('b', { isError: true, errorMessage: 'Rate limited', inputText: '', outputText: '' }),
      entry('c', { isError: true, errorMessage: 'Timed out', inputText: '', outputText: '', systemPrompt: 'S' }),
    ]);
    const expanded = () => heads().map((h) => h.getAttribute('aria-expanded'));
    expect(expanded()).toEqual(['false', 'false', 'false']);
    expect(detail()).toBeUndefined();

    await fireEvent.click(heads()[2]!);
    expect(expanded()).toEqual(['false', 'false', 'true']);
    expect(rows()[2]!.classList.contains('expanded')).toBe(true);
    expect(detail()).toBe('── SYSTEM PROMPT ──\nFix it.\n\n── VOICE INSTRUCTION ──\nformal\n\n── INPUT ──\nin a\n\n── RESULT ──\nout a');
    expect(document.querySelector('.entry-error-line')).toBeNull();

    await fireEvent.click(heads()[0]!);
    expect(expanded()).toEqual(['true', 'false', 'false']);
    expect(document.querySelector('.entry-error-line')!.textContent).toBe('⚠ Timed out');
    expect(detail()).toBe('── SYSTEM PROMPT ──\nS');

    await fireEvent.click(heads()[1]!);
    expect(document.querySelector('.entry-error-line')!.textContent).toBe('⚠ Rate limited');
    expect(detail()).toBe('');

    await fireEvent.click(heads()[1]!);
    expect(expanded()).toEqual(['false', 'false', 'false']);
  });

  it('copies the entry text and shows "✓ Copied!" for 1500 ms, a failed copy too', async () => {
    vi.useFakeTimers();
    await mountTab([entry('a', { systemPrompt: 'P' })]);
    await fireEvent.click(heads()[0]!);
    const copy = () => screen.getByRole('button', { name: /Cop/ });
    expect(copy().textContent).toBe('⧉ Copy');
    await fireEvent.click(copy());
    await vi.advanceTimersByTimeAsync(0);
    expect(writeText.mock.calls).toEqual([['── SYSTEM PROMPT ──\nP\n\n── INPUT ──\nin a\n\n── RESULT ──\nout a']]);
    expect([copy().textContent, copy().classList.contains('copied')]).toEqual(['✓ Copied!', true]);

    // A second copy restarts the time of the mark.
    await vi.advanceTimersByTimeAsync(1000);
    writeText.mockRejectedValue(new Error('denied'));
    await fireEvent.click(copy());
    await vi.advanceTimersByTimeAsync(1000);
    expect(copy().textContent).toBe('✓ Copied!');
    await vi.advanceTimersByTimeAsync(500);
    expect([copy().textContent, copy().classList.contains('copied')]).toEqual(['⧉ Copy', false]);
    expect(shell.sent()).toEqual([]);
  });

  it('starts no mark timer for a copy answered after the tab has gone', async () => {
    vi.useFakeTimers();
    let answer = () => {};
    writeText.mockReturnValue(new Promise<void>((r) => (answer = r)));
    const view = await mountTab([entry('a')]);
    await fireEvent.click(heads()[0]!);
    await fireEvent.click(screen.getByRole('button', { name: '⧉ Copy' }));
    view.unmount();
    answer();
    await vi.advanceTimersByTimeAsync(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('deletes an entry after the native side did, and forgets it was expanded', async () => {
    await mountTab([entry('a'), entry('b'), entry('c')]);
    await fireEvent.click(heads()[1]!);
    await fireEvent.click(screen.getByRole('button', { name: 'Delete entry' }));
    await settle();
    expect(shell.sent()).toEqual(['delete_history_entry {"id":"b"}']);
    expect(stores.history.value.map((e) => e.id)).toEqual(['a', 'c']);
    expect(heads().map((h) => h.getAttribute('aria-expanded'))).toEqual(['false', 'false']);

    shell.invoke.mockRejectedValue('history lock');
    await fireEvent.click(heads()[0]!);
    await fireEvent.click(screen.getByRole('button', { name: 'Delete entry' }));
    await settle();
    expect(stores.history.value.map((e) => e.id)).toEqual(['a', 'c']);
    expect(heads()[0]!.getAttribute('aria-expanded')).toBe('true');
  });

  it('keeps the expanded entry open when a change event replaces the list', async () => {
    await mountTab([entry('a'), entry('b'), entry('c')]);
    await fireEvent.click(heads()[1]!);
    shell.emit('history-changed', [entry('b', { outputText: 'again' }), entry('c')]);
    flushSync();
    expect(heads().map((h) => h.getAttribute('aria-expanded'))).toEqual(['false', 'true']);
    expect(detail()).toBe('── INPUT ──\nin b\n\n── RESULT ──\nagain');
  });

  it('"Clear All" empties the list at once, without asking', async () => {
    const confirm = vi.fn(() => true);
    vi.stubGlobal('confirm', confirm);
    await mountTab([entry('a'), entry('b')]);
    await fireEvent.click(heads()[0]!);
    await fireEvent.click(clearAll()!);
    await settle();
    expect(shell.sent()).toEqual(['clear_history {}']);
    expect(confirm).not.toHaveBeenCalled();
    expect(stores.history.value).toEqual([]);
    expect(rows()).toHaveLength(0);
    expect(clearAll()).toBeNull();
    expect(document.querySelector('.history-empty')).not.toBeNull();
  });

  it('leaves the list when clearing is refused, and says why beside "Clear All"', async () => {
    await mountTab([entry('a'), entry('b')]);
    shell.invoke.mockRejectedValue('Could not save history: No space left on device');
    await fireEvent.click(clearAll()!);
    await settle();
    expect(rows()).toHaveLength(2);
    expect(clearAll()).not.toBeNull();
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toBe('Could not save history: No space left on device');
    expect(alert.parentElement).toBe(clearAll()!.parentElement);
    shell.invoke.mockResolvedValue(null);
    await fireEvent.click(clearAll()!);
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows entries that share an id, and deleting the id removes them all', async () => {
    await mountTab([entry('x'), entry('y'), entry('x', { outputText: 'second x' })]);
    expect(rows()).toHaveLength(3);
    await fireEvent.click(heads()[0]!);
    expect(heads().map((h) => h.getAttribute('aria-expanded'))).toEqual(['true', 'false', 'false']);
    expect(detail()).toContain('second x');
    await fireEvent.click(screen.getByRole('button', { name: 'Delete entry' }));
    await settle();
    expect(shell.sent()).toEqual(['delete_history_entry {"id":"x"}']);
    expect(stores.history.value.map((e) => e.id)).toEqual(['y']);
  });
});
