// The first-run page in a real engine: its four steps, the microphone asked through the
// engine, keys typed and saved, and Finish.

import { expect, expectSent, test, type Open, type Shell } from './fixtures';

async function openOnboarding(open: Open, accessibility = true): Promise<Shell> {
  const shell = await open('onboarding', {
    replies: { check_permissions: { value: { accessibility, microphone: false } } },
  });
  await expect(shell.page.locator('h1')).toHaveText('Welcome to Tarnix');
  return shell;
}

// The page polls the permissions every 2 s.
const polled = ['check_permissions'];
const title = (shell: Shell) => shell.page.locator('h1');
const next = (shell: Shell) => shell.page.locator('button.next');

test.describe('onboarding', () => {
  test('goes through the four steps and Finish sends complete_onboarding once', async ({ open }) => {
    const shell = await openOnboarding(open);
    const { page } = shell;
    await expect(page.locator('.chip')).toHaveText('✓ Accessibility granted');
    await expect(page.locator('.dot.lit')).toHaveCount(1);
    const steps = ['Microphone', 'API Keys', 'Launch at Login'];
    for (const [i, step] of steps.entries()) {
      await next(shell).click();
      await expect(title(shell)).toHaveText(step);
      await expect(page.locator('.dot.lit')).toHaveCount(i + 2);
    }
    await expect(next(shell)).toHaveText('Finish');
    await page.getByRole('button', { name: 'Back' }).click();
    await expect(title(shell)).toHaveText('API Keys');
    await expect(next(shell)).toHaveText('Continue');
    await next(shell).click();
    await shell.clear();
    await next(shell).click();
    await expectSent(shell, ['complete_onboarding {}'], polled);
  });

  test('without the permission, offers the settings and the restart', async ({ open }) => {
    const shell = await openOnboarding(open, false);
    const { page } = shell;
    await expect(page.locator('.chip')).toHaveText('Accessibility not granted yet');
    await expect.poll(() => shell.sent()).toContain('check_permissions {}');
    await shell.clear();
    await page.getByRole('button', { name: 'Open Accessibility Settings' }).click();
    await page.getByRole('button', { name: 'Restart Tarnix' }).click();
    await expectSent(shell, ['open_accessibility_settings {}', 'relaunch_app {}'], polled);
    // The next poll finds it granted.
    await shell.reply('check_permissions', { value: { accessibility: true, microphone: false } });
    await expect(page.locator('.chip')).toHaveText('✓ Accessibility granted', { timeout: 6_000 });
  });

  test('asks the engine for the microphone', async ({ open }) => {
    const shell = await openOnboarding(open);
    const { page } = shell;
    await page.context().grantPermissions(['microphone'], { origin: new URL(page.url()).origin });
    await next(shell).click();
    await expect(page.locator('.chip')).toHaveText('Microphone not allowed yet');
    await page.getByRole('button', { name: 'Allow Microphone' }).click();
    // The engine's first microphone starts its audio service: on a busy machine that takes
    // seconds.
    await expect(page.locator('.chip')).toHaveText('✓ Microphone allowed', { timeout: 15_000 });
  });

  test('a key typed is saved when the field is left, trimmed, and the field emptied', async ({ open }) => {
    const shell = await openOnboarding(open);
    const { page } = shell;
    await next(shell).click();
    await next(shell).click();
    await expect(title(shell)).toHaveText('API Keys');
    const anthropic = page.getByPlaceholder('sk-ant-…');
    await expect(anthropic).toHaveAttribute('type', 'password');
    await shell.clear();
    await anthropic.click();
    await page.keyboard.type('  sk-ant-test-1  ');
    await page.keyboard.press('Tab');
    await expectSent(shell, ['save_api_key {"provider":"anthropic","key":"sk-ant-test-1"}'], polled);
    await expect(anthropic).toHaveValue('');
    await expect(page.locator('.note')).toHaveText('anthropic key saved');
    // A field left empty sends nothing.
    await expect(page.getByPlaceholder('AIza…')).toBeFocused();
    await page.keyboard.press('Tab');
    await expect(page.getByRole('button', { name: 'Back' })).toBeFocused();
    await expectSent(shell, ['save_api_key {"provider":"anthropic","key":"sk-ant-test-1"}'], polled);
  });

  test('the launch switch sends only its change', async ({ open }) => {
    const shell = await openOnboarding(open);
    const { page } = shell;
    for (let i = 0; i < 3; i++) await next(shell).click();
    await expect(title(shell)).toHaveText('Launch at Login');
    const box = page.getByRole('checkbox');
    await expect(box).toBeChecked();
    await shell.clear();
    await page.getByText('Open Tarnix at login').click();
    await expect(box).not.toBeChecked();
    await expectSent(shell, ['set_launch_at_login {"on":false}'], polled);
  });
});
