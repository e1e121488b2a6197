import { beforeEach, describe, expect, it } from 'vitest';

import { createStores } from '@/settings/context';
import type { AppSettings, Prompt } from '@/settings/types';

import type { ShellEvent } from '@/lib/shell';

import { type FakeShell, installShell } from '../fake-shell';

const settings = { soundEffectsEnabled: true, maxHistoryItems: 100 } as unknown as AppSettings;
const prompt = (id: string, name: string) => ({ id, name }) as unknown as Prompt;

// Replies that the test answers by hand, in any order.
function manualReplies(shell: FakeShell) {
  const waiting: Array<{ command: string; answer: (v: unknown) => void; refuse: (e: unknown) => void }> = [];
  shell.invoke.mockImplementation(
    (command: string) => new Promise((answer, refuse) => waiting.push({ command, answer, refuse })),
  );
  const take = (command: string) => {
    const i = waiting.findIndex((w) => w.command === command);
    if (i < 0) throw new Error(`no ${command} waiting`);
    return waiting.splice(i, 1)[0]!;
  };
  return {
    answer(command: string, value: unknown = null) {
      take(command).answer(value);
      return new Promise((r) => setTimeout(r));
    },
    fail(command: string, text: string) {
      take(command).refuse(text);
      return new Promise((r) => setTimeout(r));
    },
  };
}

// A native side that takes the page's calls one at a time in the order they came, as the real
// one does: a subscription stands only once it is taken, like a command's read.
function nativeInOrder(reads: Record<string, unknown>) {
  const handlers = new Map<string, Array<(e: ShellEvent<unknown>) => void>>();
  const calls: Array<{ name: string; take: () => void }> = [];
  const arrive = (name: string, run: () => unknown) =>
    new Promise<never>((resolve) => calls.push({ name, take: () => resolve(run() as never) }));
  Object.defineProperty(window, '__TARNIX__', {
    value: {
      label: 'settings',
      invoke: (command: string) => arrive(command, () => reads[command]),
      listen: (event: string, handler: (e: ShellEvent<unknown>) => void) =>
        arrive(`listen ${event}`, () => {
          handlers.set(event, [...(handlers.get(event) ?? []), handler]);
          return async () => {};
        }),
    },
    configurable: true,
  });
  const settle = () => new Promise((r) => setTimeout(r));
  return {
    // Takes every call the page makes, and changes the state with `event` right after
    // the call named `after` is answered.
    async takeAll(after: string, event: string, payload: unknown) {
      await settle();
      for (let call = calls.shift(); call; call = calls.shift()) {
        call.take();
        await settle();
        if (call.name !== after) continue;
        for (const handler of handlers.get(event) ?? []) handler({ event, payload });
      }
    },
  };
}

// Stores whose settings have loaded, the native side then answering by hand.
async function settingsAnsweredByHand(shell: FakeShell) {
  const stores = createStores();
  const replies = manualReplies(shell);
  const loading = stores.settings.load();
  await new Promise((r) => setTimeout(r)); // it reads once it follows the changes
  await replies.answer('get_settings', settings);
  await loading;
  return { stores, replies };
}

describe('stores', () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installShell('settings');
  });

  it('load, then follow their change events in the any scope', async () => {
    shell.invoke.mockImplementation(async (command: string) =>
      command === 'get_settings' ? settings : [],
    );
    const stores = createStores();
    await Promise.all([stores.settings.load(), stores.prompts.load(), stores.history.load()]);
    expect(shell.listens).toEqual([
      { event: 'settings-changed', scope: 'any' },
      { event: 'prompts-changed', scope: 'any' },
      { event: 'history-changed', scope: 'any' },
    ]);
    shell.emit('history-changed', [{ id: 'h' }]);
    shell.emit('prompts-changed', [prompt('a', 'A')]);
    expect(stores.history.value).toEqual([{ id: 'h' }]);
    expect(stores.prompts.value).toEqual([prompt('a', 'A')]);
  });

  it('send the whole merged settings, and nothing before they loaded', async () => {
    const stores = createStores();
    await stores.settings.update({ maxHistoryItems: 5 });
    expect(shell.sent()).toEqual([]);
    shell.invoke.mockResolvedValueOnce(settings);
    await stores.settings.load();
    await stores.settings.update({ maxHistoryItems: 5 });
    expect(shell.sent().at(-1)).toBe(
      'update_settings {"settings":{"soundEffectsEnabled":true,"maxHistoryItems":5}}',
    );
  });

  it('never let an event that answers an older save undo a newer edit', async () => {
    const stores = createStores();
    const replies = manualReplies(shell);
    const loading = stores.prompts.load();
    await new Promise((r) => setTimeout(r)); // it reads once it follows the changes
    await replies.answer('get_prompts', [prompt('a', 'A')]);
    await loading;

    void stores.prompts.save([prompt('a', 'B')]);
    void stores.prompts.save([prompt('a', 'BC')]);
    // One save at a time: the second waits for the first's answer.
    expect(shell.sent().filter((s) => s.startsWith('save_prompts'))).toHaveLength(1);
    shell.emit('prompts-changed', [prompt('a', 'B')]);
    expect(stores.prompts.value).toEqual([prompt('a', 'BC')]);
    await replies.answer('save_prompts');
    expect(shell.sent().at(-1)).toBe('save_prompts {"prompts":[{"id":"a","name":"BC"}]}');
    shell.emit('prompts-changed', [prompt('a', 'BC'), prompt('n', 'native')]);
    await replies.answer('save_prompts');
    // The native copy after the last save replaces the local one.
    expect(stores.prompts.value).toEqual([prompt('a', 'BC'), prompt('n', 'native')]);
  });

  it('keep a refused edit, marked with why, until a save goes through and stores it', async () => {
    const stores = createStores();
    shell.invoke.mockResolvedValueOnce([prompt('a', 'A')]).mockRejectedValueOnce('Could not save prompts: disk full');
    await stores.prompts.load();
    await stores.prompts.save([prompt('a', 'B'), prompt('b', 'B')], ['a']);
    // What the user typed stays, although the native side answered with its stored list.
    shell.emit('prompts-changed', [prompt('a', 'A')]);
    expect(stores.prompts.value).toEqual([prompt('a', 'B'), prompt('b', 'B')]);
    expect(stores.prompts.failureOf('a')).toBe('Could not save prompts: disk full');
    expect(stores.prompts.failureOf('b')).toBeNull();
    await stores.prompts.save([prompt('a', 'B'), prompt('b', 'C')], ['b']);
    expect(shell.sent().at(-1)).toBe('save_prompts {"prompts":[{"id":"a","name":"B"},{"id":"b","name":"C"}]}');
    expect(stores.prompts.failure).toBeNull();
    // Once stored, the native copy is followed again.
    shell.emit('prompts-changed', [prompt('n', 'native')]);
    expect(stores.prompts.value).toEqual([prompt('n', 'native')]);
  });

  it('let a copy the native side answered with replace a refused edit', async () => {
    const stores = createStores();
    shell.invoke.mockResolvedValueOnce([prompt('a', 'A')]).mockRejectedValueOnce('Could not save prompts: disk full');
    await stores.prompts.load();
    await stores.prompts.save([prompt('a', 'B')], ['a']);
    stores.prompts.value = [prompt('d', 'Default')]; // as a reset of the prompts answers
    expect(stores.prompts.failure).toBeNull();
    shell.emit('prompts-changed', [prompt('n', 'native')]);
    expect(stores.prompts.value).toEqual([prompt('n', 'native')]);
  });

  it.each([
    // the second save carries the first edit too: once it is stored, both are
    [['refuse', 'store'], null],
    [['store', 'refuse'], ['maxHistoryItems']],
    [['refuse', 'refuse'], ['soundEffectsEnabled', 'maxHistoryItems']],
  ] as const)('settle two settings edits sent one after the other, %j', async (answers, refused) => {
    const { stores, replies } = await settingsAnsweredByHand(shell);
    void stores.settings.update({ soundEffectsEnabled: false });
    void stores.settings.update({ maxHistoryItems: 9 });
    for (const outcome of answers) {
      await (outcome === 'store' ? replies.answer('update_settings') : replies.fail('update_settings', 'No space left on device'));
    }
    expect(stores.settings.value).toEqual({ soundEffectsEnabled: false, maxHistoryItems: 9 });
    expect(stores.settings.failure).toEqual(refused && { marks: refused, message: 'No space left on device' });
  });

  it('take what changed elsewhere around a refused settings edit', async () => {
    const { stores, replies } = await settingsAnsweredByHand(shell);
    void stores.settings.update({ maxHistoryItems: 1 });
    shell.emit('settings-changed', { ...settings, soundEffectsEnabled: false });
    await replies.fail('update_settings', 'bad');
    expect(stores.settings.value).toEqual({ soundEffectsEnabled: false, maxHistoryItems: 1 });
    shell.emit('settings-changed', { soundEffectsEnabled: true, maxHistoryItems: 50 });
    expect(stores.settings.value).toEqual({ soundEffectsEnabled: true, maxHistoryItems: 1 });
    expect(stores.settings.failureOf('maxHistoryItems')).toBe('bad');
  });

  it.each([
    ['settings', 'get_settings', 'settings-changed', settings, { ...settings, maxHistoryItems: 7 }],
    ['prompts', 'get_prompts', 'prompts-changed', [], [prompt('a', 'A')]],
    ['history', 'get_history', 'history-changed', [], [{ id: 'h' }]],
  ] as const)(
    'keep a %s change made right after the first read',
    async (name, read, event, before, after) => {
      const native = nativeInOrder({ [read]: before });
      const store = createStores()[name];
      const loading = store.load();
      await native.takeAll(read, event, after);
      await loading;
      expect(store.value).toEqual(after);
    },
  );
});
