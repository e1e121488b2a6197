import { afterEach, describe, expect, it } from 'vitest';

import { installFakeMedia } from '../overlay/fake-media';
import { button, click, closePage, goToStep, openPage, settle, text } from './onboarding-page';

afterEach(closePage);

const denial = 'Microphone access was denied. You can enable it later in System Settings.';
const chip = () => document.querySelector('.chip');
const error = () => text('.error');

async function openMicrophoneStep(replies = {}) {
  const page = await openPage(replies);
  await goToStep(1);
  return page;
}

describe('microphone step', () => {
  it('shows its texts, not allowed whatever the polled status says', async () => {
    installFakeMedia();
    await openMicrophoneStep({
      check_permissions: () => ({ accessibility: true, microphone: true }),
    });
    expect(text('.icon')).toBe('🎙️');
    expect(text('.lead')).toBe(
      'Voice workflows transcribe your speech. Allow microphone access to use them.',
    );
    expect(chip()?.textContent).toBe('Microphone not allowed yet');
    expect(chip()?.className).toBe('chip');
    expect(button('Allow Microphone')?.className).toBe('btn');
    expect(error()).toBeNull();
  });

  it('asks the web view for audio, stops every track at once, and shows it allowed', async () => {
    const mic = installFakeMedia();
    const page = await openMicrophoneStep();
    await click('Allow Microphone');
    expect(mic.calls).toEqual([{ audio: true }]);
    expect(mic.streams).toHaveLength(1);
    expect(mic.streams[0]!.open).toBe(false);
    expect(chip()?.textContent).toBe('✓ Microphone allowed');
    expect(chip()?.className).toBe('chip ok');
    expect(button('Allow Microphone')).toBeNull();
    // The request goes to the web view only: no command, no settings pane.
    expect(page.shell.sent().every((l) => l === 'check_permissions {}')).toBe(true);
  });

  it.each([
    ['refused', new DOMException('no', 'NotAllowedError')],
    ['without a device', new DOMException('none', 'NotFoundError')],
  ])('%s: the denial text, and the button stays for another try', async (_, failure) => {
    const mic = installFakeMedia();
    mic.refuseWith = failure;
    await openMicrophoneStep();
    await click('Allow Microphone');
    expect(error()).toBe(denial);
    expect(chip()?.textContent).toBe('Microphone not allowed yet');
    expect(button('Allow Microphone')).not.toBeNull();
  });

  it('without any media interface in the web view: the denial text', async () => {
    installFakeMedia();
    Object.defineProperty(navigator, 'mediaDevices', { value: undefined, configurable: true });
    await openMicrophoneStep();
    await click('Allow Microphone');
    expect(error()).toBe(denial);
  });

  it('a new try empties the error at once, and its success replaces it', async () => {
    const mic = installFakeMedia();
    mic.refuseWith = new Error('denied');
    await openMicrophoneStep();
    await click('Allow Microphone');
    mic.refuseWith = undefined;
    mic.slow = true;
    await click('Allow Microphone');
    expect(error()).toBeNull();
    mic.pending[0]!.resolve();
    await settle();
    expect(error()).toBeNull();
    expect(chip()?.textContent).toBe('✓ Microphone allowed');
  });

  it('the outcome survives going back and forth', async () => {
    const mic = installFakeMedia();
    mic.refuseWith = new Error('denied');
    await openMicrophoneStep();
    await click('Allow Microphone');
    await click('Back');
    await click('Continue');
    expect(error()).toBe(denial);
    mic.refuseWith = undefined;
    await click('Allow Microphone');
    await click('Continue');
    await click('Back');
    expect(chip()?.textContent).toBe('✓ Microphone allowed');
  });
});
