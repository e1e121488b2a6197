// The General tab's key fields and the History tab in a real engine, by keyboard and pointer.

import { expect, expectSent, test, type Open, type Shell } from './fixtures';
import { settingsReplies } from './settings-fixture';

// Before a tab is built, the settings page shows a placeholder in its place.
async function openTab(open: Open, tab: string): Promise<Shell> {
  const shell = await open('settings', { replies: settingsReplies({ get_api_key: { value: null } }) });
  await shell.page.locator('.sidebar-entry', { hasText: tab }).click();
  await expect(shell.page.locator('.sidebar-entry[aria-current="page"]')).toHaveText(tab);
  test.skip((await shell.page.locator('.tab-placeholder').count()) > 0, `${tab} not built yet`);
  return shell;
}

// The commands a test acts on; the tab's start and its timers send others.
const only = (commands: string[]) => async (shell: Shell) =>
  (await shell.sent()).filter((line) => commands.includes(line.slice(0, line.indexOf(' '))));

test.describe('general tab', () => {
  test('a typed key is masked, shown by the eye, and saved with Enter, trimmed', async ({ open }) => {
    const shell = await openTab(open, 'General');
    const { page } = shell;
    const field = page.locator('#api-key-anthropic');
    await expect(field).toHaveAttribute('type', 'password');
    await field.click();
    await page.keyboard.type('  sk-ant-typed-key ');
    await expect(field).toHaveValue('  sk-ant-typed-key ');

    const eye = page.locator('#api-key-anthropic ~ button[aria-label]');
    await expect(eye).toHaveAttribute('aria-label', 'Show key');
    await eye.click();
    await expect(field).toHaveAttribute('type', 'text');
    await expect(eye).toHaveAttribute('aria-label', 'Hide key');
    await eye.click();
    await expect(field).toHaveAttribute('type', 'password');

    const sent = only(['save_api_key', 'clear_api_key', 'reinitialize_ai']);
    expect(await sent(shell)).toEqual([]);
    await field.press('Enter');
    await expect
      .poll(() => sent(shell))
      .toEqual(['save_api_key {"provider":"anthropic","key":"sk-ant-typed-key"}', 'reinitialize_ai {}']);
    // Saved: Enter again has nothing to save.
    await field.press('Enter');
    await expect(field).toHaveValue('sk-ant-typed-key');
    expect(await sent(shell)).toHaveLength(2);
  });
});

test.describe('history tab', () => {
  test('lists newest first and Clear All empties it after the native side did', async ({ open }) => {
    const shell = await openTab(open, 'History');
    const { page } = shell;
    await expect(page.locator('.history-list > *')).toHaveCount(2);
    await expect(page.locator('.history-list > *').first()).toContainText('Fix Grammar');
    await shell.clear();
    await page.getByRole('button', { name: 'Clear All' }).click();
    await expectSent(shell, ['clear_history {}']);
    await expect(page.getByText('No history yet')).toBeVisible();
    await expect(page.getByRole('button', { name: 'Clear All' })).toHaveCount(0);
  });

  test('a refused Clear All leaves the list', async ({ open }) => {
    const shell = await openTab(open, 'History');
    await shell.reply('clear_history', { error: 'disk full' });
    await shell.clear();
    await shell.page.getByRole('button', { name: 'Clear All' }).click();
    await expectSent(shell, ['clear_history {}']);
    await expect(shell.page.locator('.history-list > *')).toHaveCount(2);
  });
});
