// What the onboarding page remembers while the user moves between its steps; a step's own
// component comes and goes, this stays for the page's lifetime.

import { errorText } from '../lib/error-text';
import { checkPermissions, completeOnboarding, saveApiKey } from '../lib/ipc';

export const stepCount = 4;

export type KeyProvider = 'openai' | 'anthropic' | 'google';

const noteShownMs = 1500;

export class OnboardingFlow {
  step = $state(0);
  accessibilityGranted = $state(false);
  // Only the page's own request sets it: the reported status may predate this run's grant.
  microphoneAllowed = $state(false);
  microphoneError = $state('');
  launchAtLogin = $state(true);
  keys = $state<Record<KeyProvider, string>>({ openai: '', anthropic: '', google: '' });
  note = $state('');
  // Why the native side refused to record the finished onboarding, until the next try.
  finishError = $state('');

  // A failed poll keeps the last known state.
  async pollPermissions(): Promise<void> {
    try {
      this.accessibilityGranted = (await checkPermissions()).accessibility === true;
    } catch {
      // unchanged
    }
  }

  async requestMicrophone(): Promise<void> {
    this.microphoneError = '';
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      for (const track of stream.getTracks()) track.stop();
      this.microphoneAllowed = true;
    } catch {
      this.microphoneError =
        'Microphone access was denied. You can enable it later in System Settings.';
    }
  }

  // The native side closes the window once it has recorded the completion; a refusal keeps
  // the page where it is and says why.
  async finish(): Promise<void> {
    this.finishError = '';
    try {
      await completeOnboarding();
    } catch (error) {
      this.finishError = errorText(error);
    }
  }

  async saveKey(provider: KeyProvider): Promise<void> {
    const key = this.keys[provider].trim();
    if (!key) return;
    try {
      await saveApiKey(provider, key);
    } catch {
      this.note = `Failed to save ${provider} key`;
      return;
    }
    this.keys[provider] = '';
    this.note = `${provider} key saved`;
    // Each save clears the note on its own schedule, whatever the note says by then.
    setTimeout(() => (this.note = ''), noteShownMs);
  }
}
