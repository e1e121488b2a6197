import { fireEvent, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it } from 'vitest';

import {
  actions,
  click,
  closePage,
  goToStep,
  openPage,
  type Reply,
  settle,
  text,
} from './onboarding-page';

afterEach(closePage);

const field = (label: string) => screen.getByLabelText<HTMLInputElement>(label);
const note = () => text('.note');

async function openKeysStep(replies: Record<string, Reply> = {}) {
  const page = await openPage(replies);
  await goToStep(2);
  return page;
}

async function type(label: string, value: string) {
  await fireEvent.input(field(label), { target: { value } });
}

async function leave(label: string) {
  await fireEvent.blur(field(label));
  await settle();
}

describe('API keys step', () => {
  it('shows three masked fields in order with their placeholders, and an empty note', async () => {
    await openKeysStep();
    expect(text('.icon')).toBe('🔑');
    expect(text('.lead')).toBe('Add at least one provider key. You can change these anytime in Settings.');
    const labels = [...document.querySelectorAll('.keys label')];
    expect(labels.map((l) => l.textContent?.trim())).toEqual(['OpenAI', 'Anthropic', 'Google']);
    expect(labels.map((l) => l.querySelector('input')?.type)).toEqual(['password', 'password', 'password']);
    expect(labels.map((l) => l.querySelector('input')?.placeholder)).toEqual(['sk-…', 'sk-ant-…', 'AIza…']);
    expect(note()).toBe('');
  });

  it.each([
    ['OpenAI', 'openai'],
    ['Anthropic', 'anthropic'],
    ['Google', 'google'],
  ])('%s: leaving the field saves the trimmed key, clears it, and notes it for 1.5 s', async (label, provider) => {
    const page = await openKeysStep();
    await type(label, '  key-1 \t');
    await leave(label);
    expect(actions(page.shell)).toEqual([`save_api_key {"provider":"${provider}","key":"key-1"}`]);
    expect(field(label).value).toBe('');
    expect(note()).toBe(`${provider} key saved`);
    await settle(1499);
    expect(note()).toBe(`${provider} key saved`);
    await settle(1);
    expect(note()).toBe('');
  });

  it.each([
    ['empty', ''],
    ['only blanks', ' \t  '],
  ])('a field %s sends nothing and notes nothing', async (_, value) => {
    const page = await openKeysStep();
    await type('OpenAI', value);
    await leave('OpenAI');
    expect(actions(page.shell)).toEqual([]);
    expect(note()).toBe('');
  });

  it('a failed save keeps the typed key and its note until another save replaces it', async () => {
    const page = await openKeysStep({
      save_api_key: (args) => (args.provider === 'google' ? Promise.reject('disk full') : null),
    });
    await type('Google', 'AIza-1');
    await leave('Google');
    expect(note()).toBe('Failed to save google key');
    expect(field('Google').value).toBe('AIza-1');
    await settle(5000);
    expect(note()).toBe('Failed to save google key');
    await type('Anthropic', 'sk-ant-2');
    await leave('Anthropic');
    expect(note()).toBe('anthropic key saved');
    expect(actions(page.shell)).toEqual([
      'save_api_key {"provider":"google","key":"AIza-1"}',
      'save_api_key {"provider":"anthropic","key":"sk-ant-2"}',
    ]);
    expect(page.shell.sent()).not.toContain('reinitialize_ai {}');
  });

  it("an earlier save's timer clears a later note early", async () => {
    await openKeysStep();
    await type('OpenAI', 'sk-1');
    await leave('OpenAI');
    await settle(1000);
    await type('Google', 'AIza-2');
    await leave('Google');
    expect(note()).toBe('google key saved');
    await settle(500);
    expect(note()).toBe('');
  });

  it('a typed key survives going back and forth, and is saved when its field is left', async () => {
    const page = await openKeysStep();
    await type('Anthropic', 'sk-ant-3');
    await click('Back');
    await click('Continue');
    expect(field('Anthropic').value).toBe('sk-ant-3');
    await leave('Anthropic');
    expect(actions(page.shell)).toEqual(['save_api_key {"provider":"anthropic","key":"sk-ant-3"}']);
  });
});
