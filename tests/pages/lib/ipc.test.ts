import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import * as ipc from '@/lib/ipc';
import type { ShellPage } from '@/lib/shell';

function installShell(page: Partial<ShellPage>) {
  Object.defineProperty(window, '__TARNIX__', { value: page, configurable: true });
}

const settings = { hotkey: 'x' };
const prompts = [{ id: 'p' }];

// wrapper, its parameters, the command and the arguments object it must send.
const wrappers: Array<[keyof typeof ipc, unknown[], string, string]> = [
  ['getSettings', [], 'get_settings', '{}'],
  ['updateSettings', [settings], 'update_settings', '{"settings":{"hotkey":"x"}}'],
  ['getPrompts', [], 'get_prompts', '{}'],
  ['savePrompts', [prompts], 'save_prompts', '{"prompts":[{"id":"p"}]}'],
  ['addPrompt', [], 'add_prompt', '{}'],
  ['deletePrompt', ['u1'], 'delete_prompt', '{"id":"u1"}'],
  ['duplicatePrompt', ['u2'], 'duplicate_prompt', '{"id":"u2"}'],
  ['resetDefaultPrompts', [], 'reset_default_prompts', '{}'],
  ['inferProvider', ['gpt-4o'], 'infer_provider', '{"model":"gpt-4o"}'],
  ['getHistory', [], 'get_history', '{}'],
  ['clearHistory', [], 'clear_history', '{}'],
  ['deleteHistoryEntry', ['h1'], 'delete_history_entry', '{"id":"h1"}'],
  ['hasApiKey', ['openai'], 'has_api_key', '{"provider":"openai"}'],
  ['getApiKey', ['google'], 'get_api_key', '{"provider":"google"}'],
  ['saveApiKey', ['anthropic', 'sk-1'], 'save_api_key', '{"provider":"anthropic","key":"sk-1"}'],
  ['clearApiKey', ['ollama'], 'clear_api_key', '{"provider":"ollama"}'],
  ['reinitializeAi', [], 'reinitialize_ai', '{}'],
  ['testProvider', ['openai', 'm'], 'test_provider', '{"provider":"openai","model":"m"}'],
  ['setOverlayHovering', [true], 'set_overlay_hovering', '{"hovering":true}'],
  ['setOverlayHovering', [false], 'set_overlay_hovering', '{"hovering":false}'],
  ['pinResult', [], 'pin_result', '{}'],
  ['dismissResult', [], 'dismiss_result', '{}'],
  ['testStatusPill', [], 'test_status_pill', '{}'],
  ['testResultPanel', [], 'test_result_panel', '{}'],
  ['checkPermissions', [], 'check_permissions', '{}'],
  ['openAccessibilitySettings', [], 'open_accessibility_settings', '{}'],
  ['openMicrophoneSettings', [], 'open_microphone_settings', '{}'],
  ['setLaunchAtLogin', [true], 'set_launch_at_login', '{"on":true}'],
  ['completeOnboarding', [], 'complete_onboarding', '{}'],
  ['relaunchApp', [], 'relaunch_app', '{}'],
  ['getSystemInfo', [], 'get_system_info', '{}'],
  ['checkForUpdate', [], 'check_for_update', '{}'],
  ['installUpdate', [], 'install_update', '{}'],
];

describe('command wrappers', () => {
  it.each(wrappers)('%s sends one call with its arguments object', async (name, params, command, args) => {
    const reply = { from: command };
    const shellInvoke = vi.fn().mockResolvedValue(reply);
    installShell({ invoke: shellInvoke });
    const wrapper = ipc[name] as (...p: unknown[]) => Promise<unknown>;
    await expect(wrapper(...params)).resolves.toBe(reply);
    expect(shellInvoke).toHaveBeenCalledTimes(1);
    expect(shellInvoke.mock.calls[0][0]).toBe(command);
    expect(JSON.stringify(shellInvoke.mock.calls[0][1])).toBe(args);
  });

  it('hands a failure to the caller unchanged', async () => {
    installShell({ invoke: vi.fn().mockRejectedValue('No API key for openai') });
    await expect(ipc.testProvider('openai', 'm')).rejects.toBe('No API key for openai');
    installShell({ invoke: vi.fn().mockRejectedValue('Command nope not found') });
    await expect(ipc.invoke('nope', { a: 1 })).rejects.toBe('Command nope not found');
  });
});

describe('events', () => {
  it.each(['any', 'window'] as const)('subscribes in the %s scope and names its window', async (scope) => {
    const unlisten = vi.fn().mockResolvedValue(undefined);
    const shellListen = vi.fn().mockResolvedValue(unlisten);
    installShell({ listen: shellListen, label: 'overlay-1' });
    const handler = () => {};
    await expect(ipc.listen('overlay-update', handler, scope)).resolves.toBe(unlisten);
    expect(shellListen).toHaveBeenCalledWith('overlay-update', handler, scope);
    expect(ipc.windowLabel()).toBe('overlay-1');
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
    ipc.initTheme();
    expect(window.matchMedia).toHaveBeenCalledWith('(prefers-color-scheme: dark)');
    expect(root.hasAttribute('data-theme')).toBe(false);
    root.setAttribute('data-theme', 'dark');
    listeners.forEach((fn) => fn());
    expect(root.hasAttribute('data-theme')).toBe(false);
  });
});
