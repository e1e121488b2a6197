import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { initTheme, invoke, listen, windowLabel } from './ipc';
import type { ShellPage } from './shell';

function installShell(page: Partial<ShellPage>) {
  Object.defineProperty(window, '__TARNIX__', { value: page, configurable: true });
}

describe('commands and events', () => {
  it('sends a command without arguments with an empty object and passes the reply on', async () => {
    const shellInvoke = vi.fn().mockResolvedValue({ ok: 1 });
    installShell({ invoke: shellInvoke });
    await expect(invoke('get_settings')).resolves.toEqual({ ok: 1 });
    expect(shellInvoke).toHaveBeenCalledWith('get_settings', {});
  });

  it('hands a failure to the caller unchanged', async () => {
    installShell({ invoke: vi.fn().mockRejectedValue('Command nope not found') });
    await expect(invoke('nope', { a: 1 })).rejects.toBe('Command nope not found');
  });

  it('subscribes with the scope it was given and names its window', async () => {
    const unlisten = vi.fn().mockResolvedValue(undefined);
    const shellListen = vi.fn().mockResolvedValue(unlisten);
    installShell({ listen: shellListen, label: 'overlay-1' });
    const handler = () => {};
    await expect(listen('overlay-update', handler, 'window')).resolves.toBe(unlisten);
    expect(shellListen).toHaveBeenCalledWith('overlay-update', handler, 'window');
    expect(windowLabel()).toBe('overlay-1');
  });
});

describe('initTheme', () => {
  let listeners: Array<() => void>;

  beforeEach(() => {
    listeners = [];
    vi.spyOn(window, 'matchMedia').mockImplementation(
      (query: string) =>
        ({
          matches: false,
          media: query,
          addEventListener: (_: string, fn: () => void) => listeners.push(fn),
        }) as unknown as MediaQueryList,
    );
  });
  afterEach(() => vi.restoreAllMocks());

  it('drops the theme attribute now and at every change of the system appearance', () => {
    const root = document.documentElement;
    root.setAttribute('data-theme', 'system');
    initTheme();
    expect(root.hasAttribute('data-theme')).toBe(false);
    root.setAttribute('data-theme', 'dark');
    listeners.forEach((fn) => fn());
    expect(root.hasAttribute('data-theme')).toBe(false);
  });
});
