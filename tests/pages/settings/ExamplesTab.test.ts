import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { createStores, type Stores, storesKey } from '@/settings/context';
import ExamplesTab from '@/settings/ExamplesTab.svelte';
import type { Prompt } from '@/settings/types';

import { type FakeShell, installShell } from '../fake-shell';

let shell: FakeShell;
let stores: Stores;

const mine = { id: 'p-1', name: 'Mine' } as unknown as Prompt;

function mountTab() {
  stores = createStores();
  stores.prompts.value = [mine];
  return render(ExamplesTab, { context: new Map([[storesKey, stores]]) });
}

const cards = () => [...document.querySelectorAll<HTMLElement>('.template-card')];
const addButton = (name: string) => screen.getByRole('button', { name: `Add ${name}` });
const added = () => cards().filter((c) => c.classList.contains('added'));
const settle = () => new Promise((r) => setTimeout(r));

beforeEach(() => {
  shell = installShell('settings');
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('examples tab', () => {
  it('shows the 18 templates in order with their pipeline and model', () => {
    mountTab();
    expect(screen.getByRole('heading').textContent).toBe('Prompt Templates');
    expect(document.querySelector('.examples-tab p')!.textContent).toBe(
      'Click + to add a template to your prompts. You can customize it after adding.',
    );
    const T = 'Text → AI → ';
    const openai = 'OpenAI: gpt-5.4-mini';
    const claude = 'Anthropic: claude-sonnet-4-6';
    expect(
      cards().map((c) => [
        c.querySelector('.template-name')!.textContent,
        c.querySelector('.pipeline')!.textContent!.replace(/\s+/g, ' '),
        c.querySelector('.template-model')!.textContent,
      ]),
    ).toEqual([
      ['Fix Grammar', `${T}Paste`, openai],
      ['Translate to English', `${T}Overlay`, openai],
      ['Translate to Spanish', `${T}Overlay`, openai],
      ['Translate to Ukrainian', `${T}Overlay`, claude],
      ['Translate to Chinese', `${T}Overlay`, openai],
      ['Summarize', `${T}Overlay`, openai],
      ['Explain Simply', `${T}Overlay`, claude],
      ['Make Professional', `${T}Paste`, openai],
      ['Make Casual', `${T}Paste`, openai],
      ['Expand Text', `${T}Paste`, claude],
      ['Shorten Text', `${T}Paste`, openai],
      ['Fix Code', `${T}Paste`, 'OpenAI: gpt-5.6-terra'],
      ['Explain Code', `${T}Overlay`, claude],
      ['Write Email Reply', `${T}Paste`, openai],
      ['Voice: Meeting Notes', 'Voice → AI → Paste', openai],
      ['Voice: Quick Note', 'Voice → AI → Paste', openai],
      ['Voice Command', 'Text + Voice → AI → Paste', openai],
      ['Smart Voice', 'Smart Voice → AI → Paste', openai],
    ]);
    const preview = (i: number) => cards()[i]!.querySelector('.template-preview')!.textContent;
    expect(preview(3)).toBe(
      'Translate the following text to Ukrainian. Provide a brief explanation of any nuances.',
    );
    expect(preview(4)).toBe(
      'Translate the following text to Simplified Chinese. Return only the translation.',
    );
    expect(preview(14)).toBe(
      'Clean up the following transcribed speech into organized meeting notes with bullet points.',
    );
    expect(preview(17)).toBe(
      '{instruction}\n\nApply the above instruction to transform the provided text. Return only the transformed result.',
    );
    const button = addButton('Fix Grammar');
    expect(button.title).toBe('Add to your prompts');
    expect(button.textContent!.trim()).toBe('');
  });

  it('appends an inactive prompt without keys and sends the whole list', async () => {
    vi.spyOn(crypto, 'randomUUID').mockReturnValue('0b7e5c1a-4c8e-4f0e-9d3b-2a1c5e6f7a8b');
    mountTab();
    await fireEvent.click(addButton('Summarize'));
    expect(shell.sent()).toEqual([
      'save_prompts {"prompts":[{"id":"p-1","name":"Mine"},{"id":"0b7e5c1a-4c8e-4f0e-9d3b-2a1c5e6f7a8b",' +
        '"name":"Summarize","systemPrompt":"Summarize the following text in 2-3 concise sentences.",' +
        '"provider":"openai","model":"gpt-5.4-mini","hotkey":null,"voiceStartHotkey":null,' +
        '"voiceStopHotkey":null,"inputMode":"text","outputMode":"overlay","isActive":false,' +
        '"isDefault":false,"voiceSystemPrompt":null,"pasteLineByLine":null}]}',
    ]);
  });

  it('gives every added prompt a fresh id; only Smart Voice brings a voice prompt', async () => {
    vi.useFakeTimers();
    mountTab();
    for (const card of cards()) {
      await fireEvent.click(card.querySelector('button')!);
      await vi.advanceTimersByTimeAsync(1500);
    }
    await fireEvent.click(addButton('Fix Grammar'));
    await vi.advanceTimersByTimeAsync(0);
    const list = stores.prompts.value.slice(1);
    expect(list).toHaveLength(19);
    expect(new Set(list.map((p) => p.id)).size).toBe(19);
    for (const p of list) {
      expect(p.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    }
    expect([list[0]!.name, list[18]!.name]).toEqual(['Fix Grammar', 'Fix Grammar']);
    expect(list.filter((p) => p.voiceSystemPrompt !== null).map((p) => [p.name, p.voiceSystemPrompt])).toEqual([
      [
        'Smart Voice',
        'Clean up the following transcribed speech. Fix grammar, remove filler words, format as clear text.',
      ],
    ]);
    // One save at a time, each with the whole list so far.
    expect(shell.sent().at(-1)).toContain('"pasteLineByLine":null}]}');
    expect(shell.sent().filter((s) => s.startsWith('save_prompts'))).toHaveLength(19);
  });

  it('marks the card added for 1500 ms; a second add moves the mark and restarts its time', async () => {
    vi.useFakeTimers();
    mountTab();
    await fireEvent.click(addButton('Make Casual'));
    const button = screen.getByRole('button', { name: 'Added' }) as HTMLButtonElement;
    expect([button.title, button.textContent!.trim(), button.disabled]).toEqual(['Added!', 'Added!', true]);
    expect(added().map((c) => c.querySelector('.template-name')!.textContent)).toEqual(['Make Casual']);

    vi.advanceTimersByTime(1000);
    await fireEvent.click(addButton('Fix Code'));
    expect(added().map((c) => c.querySelector('.template-name')!.textContent)).toEqual(['Fix Code']);
    expect(addButton('Make Casual')).toBeTruthy();

    vi.advanceTimersByTime(1499);
    flushSync();
    expect(added()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    flushSync();
    expect(added()).toHaveLength(0);
    expect((addButton('Fix Code') as HTMLButtonElement).disabled).toBe(false);
  });

  it('keeps the prompt, unsaved, when the save is refused, and says why on the card', async () => {
    shell.invoke.mockRejectedValue('Could not save prompts: No space left on device');
    mountTab();
    await fireEvent.click(addButton('Explain Code'));
    await settle();
    expect(added()).toHaveLength(0);
    expect(stores.prompts.value.map((p) => p.name)).toEqual(['Mine', 'Explain Code']);
    expect(stores.prompts.failureOf(stores.prompts.value[1]!.id)).toBe('Could not save prompts: No space left on device');
    const alert = document.querySelector('[role="alert"]')!;
    expect(alert.textContent).toBe('Could not save prompts: No space left on device');
    expect(alert.closest('.template-card')!.querySelector('.template-name')!.textContent).toBe('Explain Code');
  });

  it('ends its mark timer with the tab', async () => {
    vi.useFakeTimers();
    const view = mountTab();
    await fireEvent.click(addButton('Summarize'));
    await vi.advanceTimersByTimeAsync(0);
    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
