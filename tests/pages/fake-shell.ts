// The shell's page interface as a page sees it: commands are recorded, events are emitted by
// the test to the handlers the page subscribed.

import { vi } from 'vitest';

import type { Scope, ShellEvent } from '@/lib/shell';

export interface FakeShell {
  invoke: ReturnType<typeof vi.fn>;
  listens: Array<{ event: string; scope: Scope }>;
  unlistened: string[];
  emit(event: string, payload?: unknown): void;
  // The commands sent, as "name {json}" lines, in order.
  sent(): string[];
}

export function installShell(label = 'overlay-0'): FakeShell {
  const handlers = new Map<string, Array<(e: ShellEvent<unknown>) => void>>();
  const shell: FakeShell = {
    invoke: vi.fn().mockResolvedValue(null),
    listens: [],
    unlistened: [],
    emit(event, payload = null) {
      for (const handler of handlers.get(event) ?? []) handler({ event, payload });
    },
    sent: () =>
      shell.invoke.mock.calls.map(([command, args]) => `${command} ${JSON.stringify(args)}`),
  };
  const listen = (event: string, handler: (e: ShellEvent<unknown>) => void, scope: Scope) => {
    shell.listens.push({ event, scope });
    handlers.set(event, [...(handlers.get(event) ?? []), handler]);
    return Promise.resolve(async () => {
      shell.unlistened.push(event);
      handlers.set(event, (handlers.get(event) ?? []).filter((h) => h !== handler));
    });
  };
  Object.defineProperty(window, '__TARNIX__', {
    value: { label, invoke: shell.invoke, listen },
    configurable: true,
  });
  return shell;
}
