// The onboarding page mounted on a fake shell whose replies a test sets per command, and on
// virtual time, so the 2 s poll and the 1.5 s note run without waiting.

import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { vi } from 'vitest';

import Onboarding from '@/onboarding/Onboarding.svelte';

import { type FakeShell, installShell } from '../fake-shell';

export type Reply = (args: Record<string, unknown>) => unknown;

export interface Page {
  shell: FakeShell;
  // Replies by command; a function may throw or return a rejected promise to fail.
  replies: Map<string, Reply>;
  unmount(): void;
}

export const notGranted = { accessibility: false, microphone: false };

export async function openPage(replies: Record<string, Reply> = {}): Promise<Page> {
  vi.useFakeTimers();
  vi.spyOn(window, 'matchMedia').mockReturnValue({
    matches: false,
    addEventListener: () => {},
  } as unknown as MediaQueryList);
  const shell = installShell('onboarding');
  const table = new Map<string, Reply>([['check_permissions', () => notGranted]]);
  for (const [command, reply] of Object.entries(replies)) table.set(command, reply);
  shell.invoke.mockImplementation(async (command: string, args: Record<string, unknown>) =>
    table.get(command)?.(args) ?? null,
  );
  const view = render(Onboarding);
  await settle();
  return { shell, replies: table, unmount: view.unmount };
}

export function closePage() {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
}

// Lets pending replies land and the page redraw.
export async function settle(ms = 0) {
  await vi.advanceTimersByTimeAsync(ms);
}

export const button = (name: string) => screen.queryByRole('button', { name });

export async function click(name: string) {
  const target = button(name);
  if (!target) throw new Error(`no button "${name}"`);
  await fireEvent.click(target);
  await settle();
}

export async function goToStep(step: number) {
  for (let i = 0; i < step; i++) await click('Continue');
}

// The commands sent besides the permission poll.
export const actions = (shell: FakeShell) =>
  shell.sent().filter((line) => !line.startsWith('check_permissions '));

export const text = (selector: string) => document.querySelector(selector)?.textContent ?? null;
export const texts = (selector: string) =>
  [...document.querySelectorAll(selector)].map((e) => e.textContent);
