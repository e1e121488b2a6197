// What the General tab holds while it is shown: the key rows, the running key test, the
// permission flags and the system information. All of it is fetched afresh at each start.

import { errorText } from '../../lib/error-text';
import {
  checkPermissions,
  clearApiKey,
  getApiKey,
  getSystemInfo,
  openMicrophoneSettings,
  reinitializeAi,
  resetDefaultPrompts,
  saveApiKey,
  testProvider,
  type Provider,
  type SystemInfo,
} from '../../lib/ipc';
import type { PromptsStore, SettingsStore } from '../stores.svelte';
import type { Prompt } from '../types';
import { apiKeyRows, testModels, type ApiKeyRow } from './options';

export const pollInterval = 2000;
export const resetQuestion = 'This will delete all your custom prompts and restore the default set.';

export interface TestResult {
  success: boolean;
  message: string;
}

// The number a field holds, or none when it holds none (empty, or not a number).
export function fieldNumber(text: string): number | null {
  const n = text.trim() === '' ? NaN : Number(text);
  return Number.isFinite(n) ? n : null;
}

export function setHoldDelay(settings: SettingsStore, n: number): void {
  const ms = Math.min(1000, Math.max(0, Math.round(n)));
  void settings.update({ holdToRecordDebounce: ms / 1000 });
}

export class ApiKey {
  typed = $state('');
  saved = $state('');
  visible = $state(false);
  result: TestResult | null = $state(null);
  // Why the last save of the key was refused, until one goes through.
  problem: string | null = $state(null);

  constructor(readonly row: ApiKeyRow) {}

  get changed(): boolean {
    return this.typed.trim() !== this.saved;
  }
}

export class GeneralState {
  readonly keys = apiKeyRows.map((row) => new ApiKey(row));
  testing: Provider | null = $state(null);
  info: SystemInfo | null = $state(null);
  accessibility = $state(false);
  microphone = $state(false);
  // Why the last reset of the prompts was refused, until one goes through.
  resetProblem: string | null = $state(null);
  #left = false;
  #timer: ReturnType<typeof setInterval> | undefined;

  // Keys one after another, then the system information, then the permission poll.
  async start(): Promise<void> {
    for (const key of this.keys) {
      try {
        const text = (await getApiKey(key.row.provider)) ?? '';
        key.typed = key.saved = typeof text === 'string' ? text : '';
      } catch {
        // The row starts empty.
      }
      if (this.#left) return;
    }
    await this.refreshInfo();
    if (this.#left) return;
    void this.poll();
    this.#timer = setInterval(() => void this.poll(), pollInterval);
  }

  stop(): void {
    this.#left = true;
    clearInterval(this.#timer);
  }

  async refreshInfo(): Promise<void> {
    try {
      this.info = await getSystemInfo();
    } catch {
      // Keeps what it showed.
    }
  }

  async poll(): Promise<void> {
    try {
      const status = await checkPermissions();
      if (this.#left) return;
      this.accessibility = status?.accessibility === true;
      this.microphone = status?.microphone === true;
    } catch {
      // The next poll tries again.
    }
  }

  async save(key: ApiKey): Promise<void> {
    const text = key.typed.trim();
    const provider = key.row.provider;
    try {
      await (text ? saveApiKey(provider, text) : clearApiKey(provider));
      key.typed = key.saved = text;
      key.result = null;
      key.problem = null;
      await reinitializeAi();
    } catch (error) {
      console.error('saveApiKey failed', error);
      key.problem = errorText(error);
    }
  }

  // Tries the key in effect on the native side, which is the saved one.
  async test(key: ApiKey): Promise<void> {
    const provider = key.row.provider;
    this.testing = provider;
    try {
      const reply = await testProvider(provider, testModels[provider] ?? '');
      key.result = { success: true, message: `OK — ${String(reply).slice(0, 30)}` };
    } catch (error) {
      key.result = { success: false, message: errorText(error) };
    }
    this.testing = null;
  }

  // The next poll replaces the flag with the native answer.
  async requestMicrophone(): Promise<void> {
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      for (const track of stream.getTracks()) track.stop();
      this.microphone = true;
    } catch {
      this.microphone = false;
      openMicrophoneSettings().catch(() => {});
    }
  }

  async resetPrompts(prompts: PromptsStore): Promise<void> {
    if (!confirm(resetQuestion)) return;
    try {
      prompts.value = await resetDefaultPrompts<Prompt[]>();
      this.resetProblem = null;
    } catch (error) {
      console.error('resetDefaultPrompts failed', error);
      this.resetProblem = errorText(error);
      return;
    }
    await this.refreshInfo();
  }
}
