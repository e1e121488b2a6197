import { afterEach, describe, expect, it } from 'vitest';

import {
  actions,
  button,
  click,
  closePage,
  goToStep,
  openPage,
  settle,
  text,
  texts,
} from './onboarding-page';

afterEach(closePage);

const lit = () => [...document.querySelectorAll('.dot')].map((d) => d.classList.contains('lit'));
const buttons = () => texts('.actions button');

describe('frame and navigation', () => {
  it.each([
    [0, 'Welcome to Tarnix', [true, false, false, false], ['Continue']],
    [1, 'Microphone', [true, true, false, false], ['Back', 'Continue']],
    [2, 'API Keys', [true, true, true, false], ['Back', 'Continue']],
    [3, 'Launch at Login', [true, true, true, true], ['Back', 'Finish']],
  ])('step %i: heading, lit dots and the action row', async (step, heading, dots, row) => {
    await openPage();
    await goToStep(step);
    expect(text('h1')).toBe(heading);
    expect(lit()).toEqual(dots);
    expect(buttons()).toEqual(row);
    expect(button('Back')?.className).toBe(step > 0 ? 'btn btn-ghost' : undefined);
  });

  it('"Back" walks down to the first step, where it is gone', async () => {
    await openPage();
    await goToStep(3);
    for (const heading of ['API Keys', 'Microphone', 'Welcome to Tarnix']) {
      await click('Back');
      expect(text('h1')).toBe(heading);
    }
    expect(button('Back')).toBeNull();
  });

  it('"Finish" with no key and no permission sends only the completion and changes nothing', async () => {
    const page = await openPage();
    await goToStep(3);
    await click('Finish');
    expect(actions(page.shell)).toEqual(['complete_onboarding {}']);
    expect(text('h1')).toBe('Launch at Login');
    expect(button('Finish')?.hasAttribute('disabled')).toBe(false);
  });

  it('a refused completion says why beside "Finish", until a try that goes through', async () => {
    const full = 'Could not save onboarding: No space left on device';
    let refuse = true;
    const page = await openPage({ complete_onboarding: () => (refuse ? Promise.reject(full) : null) });
    await goToStep(3);
    await click('Finish');
    expect(text('[role="alert"]')).toBe(full);
    await click('Finish');
    expect(actions(page.shell)).toEqual(['complete_onboarding {}', 'complete_onboarding {}']);
    expect(text('h1')).toBe('Launch at Login');
    expect(text('[role="alert"]')).toBe(full);
    refuse = false;
    await click('Finish');
    expect(document.querySelector('[role="alert"]')).toBeNull();
  });
});

describe('accessibility step', () => {
  const chip = () => text('.chip');

  it('shows the lead, and without the permission the two buttons and the hint', async () => {
    await openPage();
    expect(text('.icon')).toBe('⌥');
    expect(text('.lead')).toBe(
      'AI text & voice workflows, a hotkey away. First, grant Accessibility — it lets Tarnix read your selected text and paste results.',
    );
    expect(text('.lead strong')).toBe('Accessibility');
    expect(chip()).toBe('Accessibility not granted yet');
    expect(document.querySelector('.chip')?.className).toBe('chip');
    expect(texts('.content > button, .content > .hint')).toEqual([
      'Open Accessibility Settings',
      'Already enabled Tarnix in the list? macOS only applies it after a restart — click below.',
      'Restart Tarnix',
    ]);
    expect(button('Open Accessibility Settings')?.className).toBe('btn');
    expect(button('Restart Tarnix')?.className).toBe('btn btn-accent');
  });

  it('each button sends its command; failures show nothing', async () => {
    const page = await openPage({
      open_accessibility_settings: () => Promise.reject('no opener'),
      relaunch_app: () => new Promise(() => {}),
    });
    await click('Open Accessibility Settings');
    await click('Restart Tarnix');
    expect(actions(page.shell)).toEqual(['open_accessibility_settings {}', 'relaunch_app {}']);
    expect(chip()).toBe('Accessibility not granted yet');
  });

  it('polls at once and every 2 s; a grant turns the chip and removes the buttons and hint', async () => {
    const page = await openPage();
    expect(page.shell.sent()).toEqual(['check_permissions {}']);
    await settle(1999);
    expect(page.shell.sent()).toHaveLength(1);
    page.replies.set('check_permissions', () => ({ accessibility: true, microphone: false }));
    await settle(1);
    expect(page.shell.sent()).toEqual(['check_permissions {}', 'check_permissions {}']);
    expect(chip()).toBe('✓ Accessibility granted');
    expect(document.querySelector('.chip')?.className).toBe('chip ok');
    expect(document.querySelectorAll('.content > button, .hint')).toHaveLength(0);
  });

  it('a failed poll keeps the last state, and the poll ends with the page', async () => {
    const page = await openPage({ check_permissions: () => ({ accessibility: true }) });
    expect(chip()).toBe('✓ Accessibility granted');
    page.replies.set('check_permissions', () => Promise.reject('gone'));
    await settle(2000);
    expect(chip()).toBe('✓ Accessibility granted');
    page.replies.set('check_permissions', () => ({ accessibility: false, microphone: true }));
    await settle(2000);
    expect(chip()).toBe('Accessibility not granted yet');
    const polls = page.shell.sent().length;
    page.unmount();
    await settle(10_000);
    expect(page.shell.sent()).toHaveLength(polls);
  });

  it('keeps polling on the other steps', async () => {
    const page = await openPage();
    await goToStep(2);
    await settle(4000);
    expect(page.shell.sent().filter((l) => l === 'check_permissions {}')).toHaveLength(3);
  });
});
