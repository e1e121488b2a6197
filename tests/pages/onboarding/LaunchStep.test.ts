import { fireEvent, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it } from 'vitest';

import { actions, click, closePage, goToStep, openPage, settle, text } from './onboarding-page';

afterEach(closePage);

const toggle = () => screen.getByRole<HTMLInputElement>('checkbox', { name: 'Open Tarnix at login' });

async function flip() {
  await fireEvent.click(toggle());
  await settle();
}

describe('launch at login step', () => {
  it('shows its texts with the switch on, and sends nothing while untouched', async () => {
    const page = await openPage();
    await goToStep(3);
    expect(text('.icon')).toBe('🚀');
    expect(text('.lead')).toBe("Start Tarnix automatically when you log in, so it's always ready.");
    expect(text('.launch')?.trim()).toBe('Open Tarnix at login');
    expect(toggle().checked).toBe(true);
    expect(toggle().closest('.switch')?.querySelector('.track')).not.toBeNull();
    expect(actions(page.shell)).toEqual([]);
  });

  it('off and on again sends false, then true', async () => {
    const page = await openPage();
    await goToStep(3);
    await flip();
    expect(toggle().checked).toBe(false);
    await flip();
    expect(toggle().checked).toBe(true);
    expect(actions(page.shell)).toEqual([
      'set_launch_at_login {"on":false}',
      'set_launch_at_login {"on":true}',
    ]);
  });

  it('a failure leaves the switch where the user put it, and shows nothing', async () => {
    const failure = "Couldn't disable launch at login: denied. Try moving Tarnix to /Applications.";
    const page = await openPage({ set_launch_at_login: () => Promise.reject(failure) });
    await goToStep(3);
    await flip();
    expect(toggle().checked).toBe(false);
    expect(document.body.textContent).not.toContain('Couldn');
    await click('Back');
    await click('Continue');
    expect(toggle().checked).toBe(false);
    await click('Finish');
    expect(actions(page.shell)).toEqual(['set_launch_at_login {"on":false}', 'complete_onboarding {}']);
  });
});
