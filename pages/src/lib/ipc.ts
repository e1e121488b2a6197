// The shared page runtime: the native side's commands and events, and the theme.

import type { Scope, ShellEvent } from './shell';
import './ipc.css';

export type { Scope, ShellEvent };

// Sends one command with its arguments object; resolves with the reply, rejects with the
// command's error text.
export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return window.__TARNIX__.invoke<T>(command, args);
}

// Subscribes to a named event: "any" receives every emission of it, "window" those
// addressed to this page's window and those sent to every window. Resolves with the
// unsubscribe operation once the subscription stands.
export function listen<T>(
  event: string,
  handler: (event: ShellEvent<T>) => void,
  scope: Scope,
): Promise<() => Promise<void>> {
  return window.__TARNIX__.listen<T>(event, handler, scope);
}

// The label of this page's window ("settings", "overlay-0", ...).
export function windowLabel(): string {
  return window.__TARNIX__.label;
}

// The pages follow the system appearance: no data-theme attribute, now and after every
// change of the dark-appearance preference.
export function initTheme(): void {
  const root = document.documentElement;
  root.removeAttribute('data-theme');
  window
    .matchMedia('(prefers-color-scheme: dark)')
    .addEventListener('change', () => root.removeAttribute('data-theme'));
}
