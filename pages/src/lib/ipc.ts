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

// One wrapper per command a page sends. Each passes the reply or the failure on untouched;
// the caller decides what a failure means. Value shapes belong to the pages that use them.

export type Provider = 'openai' | 'anthropic' | 'google' | 'ollama';
export type Position =
  | 'topLeft'
  | 'topCenter'
  | 'topRight'
  | 'center'
  | 'bottomLeft'
  | 'bottomCenter'
  | 'bottomRight';
export type PillSize = 'basic' | 'small' | 'medium' | 'large';
export type PanelSize = 'small' | 'medium' | 'large';

export interface Permissions {
  accessibility: boolean;
  microphone: boolean;
}

export interface SystemInfo {
  version: string;
  bundleId: string;
  dataDir: string;
  promptsCount: number;
  historyCount: number;
}

export interface UpdateInfo {
  version: string;
  notes: string;
  pubDate: string;
}

export const getSettings = <T = unknown>() => invoke<T>('get_settings');
export const updateSettings = (settings: unknown) => invoke<void>('update_settings', { settings });
export const getPrompts = <T = unknown>() => invoke<T>('get_prompts');
export const savePrompts = (prompts: unknown) => invoke<void>('save_prompts', { prompts });
export const addPrompt = <T = unknown>() => invoke<T>('add_prompt');
export const deletePrompt = (id: string) => invoke<void>('delete_prompt', { id });
export const duplicatePrompt = (id: string) => invoke<void>('duplicate_prompt', { id });
export const resetDefaultPrompts = <T = unknown>() => invoke<T>('reset_default_prompts');
export const inferProvider = (model: string) => invoke<Provider>('infer_provider', { model });
export const getHistory = <T = unknown>() => invoke<T>('get_history');
export const clearHistory = () => invoke<void>('clear_history');
export const deleteHistoryEntry = (id: string) => invoke<void>('delete_history_entry', { id });
export const hasApiKey = (provider: Provider) => invoke<boolean>('has_api_key', { provider });
export const getApiKey = (provider: Provider) => invoke<string | null>('get_api_key', { provider });
export const saveApiKey = (provider: Provider, key: string) =>
  invoke<void>('save_api_key', { provider, key });
export const clearApiKey = (provider: Provider) => invoke<void>('clear_api_key', { provider });
export const reinitializeAi = () => invoke<void>('reinitialize_ai');
export const testProvider = (provider: Provider, model: string) =>
  invoke<string>('test_provider', { provider, model });
export const setOverlayHovering = (hovering: boolean) =>
  invoke<void>('set_overlay_hovering', { hovering });
export const pinResult = () => invoke<void>('pin_result');
export const dismissResult = () => invoke<void>('dismiss_result');
export const testStatusPill = () => invoke<void>('test_status_pill');
export const testResultPanel = () => invoke<void>('test_result_panel');
export const checkPermissions = () => invoke<Permissions>('check_permissions');
export const openAccessibilitySettings = () => invoke<void>('open_accessibility_settings');
export const openMicrophoneSettings = () => invoke<void>('open_microphone_settings');
export const setLaunchAtLogin = (on: boolean) => invoke<void>('set_launch_at_login', { on });
export const completeOnboarding = () => invoke<void>('complete_onboarding');
export const relaunchApp = () => invoke<void>('relaunch_app');
export const getSystemInfo = () => invoke<SystemInfo>('get_system_info');
export const checkForUpdate = () => invoke<UpdateInfo | null>('check_for_update');
export const installUpdate = () => invoke<void>('install_update');
