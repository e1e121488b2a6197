import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import SettingsApp from '@/settings/SettingsApp.svelte';
import { progressPercent } from '@/settings/update-state.svelte';

import { type FakeShell, installShell } from '../fake-shell';

let shell: FakeShell;
const prompt = (id: string) => ({ id, name: id, provider: 'ollama', inputMode: 'text', outputMode: 'paste', isActive: true });
const update = { version: '1.3.0', notes: 'Faster paste', pubDate: '2026-12-01T00:00:00Z' };

// Replies by command; a function reply may throw to fail the command, or return a promise the
// test settles by hand.
type Reply = unknown | ((args: unknown) => unknown);
function answer(replies: Record<string, Reply>) {
  shell.invoke.mockImplementation(async (command: string, args: unknown) => {
    const reply = replies[command];
    return typeof reply === 'function' ? reply(args) : (reply ?? null);
  });
}

const standard = {
  get_settings: { soundEffectsEnabled: true },
  get_prompts: [prompt('a'), prompt('b')],
  get_history: [{ id: 'h1' }],
  get_system_info: { version: '1.2.0' },
  check_for_update: null,
  has_api_key: false,
};

const settle = async () => {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r));
  flushSync();
};
const footer = () => document.querySelector('.sidebar-footer')!.textContent!.replace(/\s+/g, ' ').trim();

async function start(replies: Record<string, Reply> = {}) {
  answer({ ...standard, ...replies });
  const view = render(SettingsApp);
  await settle();
  return view;
}

beforeEach(() => {
  shell = installShell('settings');
  document.documentElement.setAttribute('data-theme', 'system');
});
afterEach(cleanup);

describe('SettingsApp', () => {
  it('starts in order: theme, the three stores, version, progress, then the update check', async () => {
    await start();
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
    // The prompts tab asks for its keys once it is shown.
    expect(shell.sent().filter((l) => !l.startsWith('has_api_key'))).toEqual([
      'get_settings {}',
      'get_prompts {}',
      'get_history {}',
      'get_system_info {}',
      'check_for_update {}',
    ]);
    expect(shell.listens).toEqual([
      { event: 'settings-changed', scope: 'any' },
      { event: 'prompts-changed', scope: 'any' },
      { event: 'history-changed', scope: 'any' },
      { event: 'update-progress', scope: 'any' },
    ]);
  });

  it('shows the selected tab only, afresh each time it is selected', async () => {
    await start();
    const entries = screen.getAllByRole('button').filter((b) => b.classList.contains('sidebar-entry'));
    expect(entries.map((b) => b.textContent!.trim())).toEqual(['Prompts', 'General', 'Examples', 'History']);
    expect(entries.map((b) => b.querySelector('svg path')!.getAttribute('d'))).toEqual([
      'M4 6h16M4 12h16M4 18h10',
      'M12 8a4 4 0 100 8 4 4 0 000-8zM2 12h3M19 12h3M12 2v3M12 19v3',
      'M4 5h16M4 12h16M4 19h16',
      'M12 7v5l3 2M3 12a9 9 0 1018 0 9 9 0 00-18 0z',
    ]);
    expect(entries[0]!.classList.contains('active')).toBe(true);
    await fireEvent.click(document.querySelector('.card-header')!);
    expect(document.querySelector('.card.expanded')).not.toBeNull();

    await fireEvent.click(entries[1]!);
    expect(entries[1]!.classList.contains('active')).toBe(true);
    expect(entries[0]!.classList.contains('active')).toBe(false);
    expect(document.querySelector('.prompts-tab')).toBeNull();
    expect(document.querySelectorAll('.content > *')).toHaveLength(1);

    await fireEvent.click(entries[0]!);
    await settle();
    expect(document.querySelector('.card.expanded')).toBeNull();
    expect(shell.sent().filter((l) => l === 'has_api_key {"provider":"openai"}')).toHaveLength(2);
  });

  it('keeps the footer counts in step with the stores', async () => {
    await start();
    expect(footer()).toBe('Version 1.2.0 2 prompts · 1 history');
    shell.emit('prompts-changed', [prompt('a')]);
    shell.emit('history-changed', [{ id: 'h1' }, { id: 'h2' }, { id: 'h3' }]);
    flushSync();
    expect(footer()).toBe('Version 1.2.0 1 prompts · 3 history');
  });

  it('shows no tab and fetches nothing more when a store fails to load', async () => {
    await start({ get_history: () => Promise.reject('broken') });
    expect(document.querySelector('.content')!.children).toHaveLength(0);
    expect(footer()).toBe('Version — 2 prompts · 0 history');
    expect(shell.sent()).not.toContain('get_system_info {}');
    expect(shell.sent()).not.toContain('check_for_update {}');
  });

  it('reads "Version —" and offers no update when those commands fail', async () => {
    await start({
      get_system_info: () => Promise.reject('no'),
      check_for_update: () => Promise.reject('offline'),
    });
    expect(footer()).toBe('Version — 2 prompts · 1 history');
    expect(document.querySelector('.update-btn')).toBeNull();
  });

  it('ends the progress subscription on teardown', async () => {
    const view = await start();
    view.unmount();
    await settle();
    expect(shell.unlistened).toEqual(['update-progress']);
  });
});

describe('the update button', () => {
  let failures: Array<(reason: string) => void>;

  beforeEach(async () => {
    failures = [];
    await start({
      check_for_update: update,
      install_update: () => new Promise((_, reject) => failures.push(reject)),
    });
  });
  const button = () => document.querySelector<HTMLButtonElement>('.update-btn')!;
  const errorLine = () => document.querySelector<HTMLElement>('.update-error');
  const progress = (downloaded: number, total: number | null) => {
    shell.emit('update-progress', { downloaded, total });
    flushSync();
    return button().textContent;
  };

  it('offers the update with its notes as tooltip', () => {
    expect(button().textContent).toBe('Update to v1.3.0');
    expect(button().title).toBe('Faster paste');
    expect(button().disabled).toBe(false);
    expect(errorLine()).toBeNull();
    expect(footer()).toBe('Update to v1.3.0 Version 1.2.0 2 prompts · 1 history');
  });

  it('shows the progress while installing', async () => {
    await fireEvent.click(button());
    expect(shell.sent().filter((l) => l === 'install_update {}')).toHaveLength(1);
    expect(button().textContent).toBe('Updating…');
    expect(button().disabled).toBe(true);
    expect(progress(10, null)).toBe('Updating…');
    expect(progress(10, 0)).toBe('Updating…');
    expect(progress(1, 3)).toBe('Updating… 33%');
    expect(progress(300, 200)).toBe('Updating… 100%');
    await fireEvent.click(button());
    expect(shell.sent().filter((l) => l === 'install_update {}')).toHaveLength(1);
  });

  it('offers it again after a failure, with the newest failure as tooltip', async () => {
    await fireEvent.click(button());
    failures[0]!('signature does not match');
    await settle();
    expect(button().textContent).toBe('Update to v1.3.0');
    expect(button().disabled).toBe(false);
    expect(errorLine()!.textContent).toBe('Update failed — try again');
    expect(errorLine()!.title).toBe('signature does not match');

    await fireEvent.click(button());
    expect(errorLine()).toBeNull();
    expect(button().textContent).toBe('Updating…');
    failures[1]!('no pending update — check for updates first');
    await settle();
    expect(errorLine()!.title).toBe('no pending update — check for updates first');
  });
});

describe('progress percent', () => {
  it.each([
    [0, 100, 0],
    [1, 200, 1],
    [1, 3, 33],
    [2, 3, 67],
    [199, 200, 100],
    [500, 200, 100],
    [5, null, null],
    [5, 0, null],
    [Number.NaN, 10, null],
  ])('%d of %d is %d', (downloaded, total, percent) => {
    expect(progressPercent({ downloaded, total })).toBe(percent);
  });
});
