// Not a test: writes PNGs of every page in light and dark at the program's window sizes into
// build/screenshots/ (tools/page-screenshots.sh runs it), to be looked at.

import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import { initialPayload } from '../../../pages/src/overlay/payload';

import { expect, test, type Shell } from './fixtures';
import { grammar, settingsReplies } from './settings-fixture';

const out = process.env.TARNIX_SCREENSHOT_DIR ?? join(__dirname, '../../../build/screenshots');
mkdirSync(out, { recursive: true });

const settingsSize = { width: 840, height: 580 };
const onboardingSize = { width: 580, height: 540 };
// An overlay window covers its monitor.
const monitorSize = { width: 1280, height: 720 };

type Clip = { x: number; y: number; width: number; height: number };
const shot = (shell: Shell, name: string, clip?: Clip) =>
  shell.page.screenshot({ path: join(out, `${name}.png`), animations: 'disabled', clip });
// The band of the monitor a bottom-centre pill sits in.
const pillBand = { x: monitorSize.width / 2 - 240, y: monitorSize.height - 120, width: 480, height: 120 };

test.describe.configure({ timeout: 60_000 });

for (const colorScheme of ['light', 'dark'] as const) {
  test(`settings, ${colorScheme}`, async ({ open }) => {
    const shell = await open('settings', { replies: settingsReplies(), colorScheme, size: settingsSize });
    const { page } = shell;
    await expect(page.locator('.card')).toHaveCount(2);
    await page.locator('.card-header').first().click();
    await expect(page.locator('.card.expanded')).toHaveCount(1);
    await page.waitForTimeout(400); // the editor's opening transition
    await shot(shell, `settings-prompts-${colorScheme}`);
    for (const tab of ['General', 'Examples', 'History']) {
      await page.locator('.sidebar-entry', { hasText: tab }).click();
      await page.waitForTimeout(300);
      const entries = page.locator('.history-list > *');
      if ((await entries.count()) > 0) await entries.first().click();
      // A tab taller than the window: one picture per window height, scrolled.
      // The content area scrolls, or a tab of its own.
      const scroll = (top: number) =>
        page.evaluate((top) => {
          const all = [document.querySelector('main')!, ...document.querySelectorAll('main *')];
          const e = all.find((e) => e.scrollHeight > e.clientHeight + 2 && getComputedStyle(e).overflowY === 'auto');
          e?.scrollTo(0, top);
          return e ? [e.scrollHeight, e.clientHeight] : [1, 1];
        }, top);
      const [height, view] = await scroll(0);
      const count = Math.min(6, Math.ceil(height / view));
      for (let i = 0; i < count; i++) {
        await scroll(i * view);
        await shot(shell, `settings-${tab.toLowerCase()}${count > 1 ? `-${i + 1}` : ''}-${colorScheme}`);
      }
    }
  });

  test(`settings, a refused save, ${colorScheme}`, async ({ open }) => {
    const refused = { error: 'Could not save settings: No space left on device' };
    const shell = await open('settings', {
      replies: settingsReplies({ update_settings: refused, get_api_key: { value: null } }),
      colorScheme,
      size: settingsSize,
    });
    const { page } = shell;
    await page.locator('.sidebar-entry', { hasText: 'General' }).click();
    await page.locator('label.switch:has(#sound-effects)').scrollIntoViewIfNeeded();
    await page.locator('label.switch:has(#sound-effects)').click();
    await expect(page.getByRole('alert')).toBeVisible();
    await page.locator('.row', { has: page.getByRole('alert') }).evaluate((e) => e.scrollIntoView({ block: 'center' }));
    await shot(shell, `settings-general-refused-save-${colorScheme}`);
  });

  test(`settings, a refused prompt save and a key two prompts share, ${colorScheme}`, async ({ open }) => {
    const again = { ...grammar, id: 'p-again', name: 'Fix Grammar Again', isDefault: false };
    const shell = await open('settings', {
      replies: settingsReplies({
        get_prompts: { value: [grammar, again] },
        save_prompts: { error: 'Could not save prompts: No space left on device' },
        save_api_key: { error: 'Could not save the API key: writing /home/user/.tarnix/credentials.json.tmp (Read-only file system)' },
        get_api_key: { value: null },
      }),
      colorScheme,
      size: settingsSize,
    });
    const { page } = shell;
    await page.locator('.card-header').nth(1).click();
    await page.waitForTimeout(400); // the editor's opening transition
    await page.getByPlaceholder('Prompt name').fill('Fix Grammar, typed on a full disk');
    await expect(page.getByRole('alert')).toBeVisible();
    await shot(shell, `settings-prompts-refused-save-${colorScheme}`);
    await page.locator('.sidebar-entry', { hasText: 'General' }).click();
    await page.locator('#api-key-openai').fill('sk-typed-on-a-read-only-folder');
    await page.locator('#api-key-openai ~ button', { hasText: 'Save' }).click();
    await expect(page.getByRole('alert')).toBeVisible();
    await shot(shell, `settings-general-refused-key-${colorScheme}`);
    // A refused key save is logged too, by design.
    expect(await shell.takeProblems()).toEqual([expect.stringContaining('console: saveApiKey failed')]);
  });

  test(`onboarding, ${colorScheme}`, async ({ open }) => {
    const shell = await open('onboarding', {
      replies: { check_permissions: { value: { accessibility: true, microphone: false } } },
      colorScheme,
      size: onboardingSize,
    });
    const { page } = shell;
    const steps = ['accessibility', 'microphone', 'keys', 'launch'];
    for (const [i, step] of steps.entries()) {
      if (i > 0) await page.locator('button.next').click();
      await expect(page.locator('.dot.lit')).toHaveCount(i + 1);
      if (i === 0) await expect(page.locator('.chip')).toHaveText('✓ Accessibility granted');
      await shot(shell, `onboarding-${i + 1}-${step}-${colorScheme}`);
    }
  });

  test(`overlay, ${colorScheme}`, async ({ open }) => {
    const shell = await open('overlay', { label: 'overlay-1', colorScheme, size: monitorSize });
    await expect.poll(() => shell.listens()).toContain('overlay-update window');
    const pills: Array<[string, object]> = [
      ['captured', { kind: 'textCaptured', promptName: 'Fix Grammar' }],
      ['recording', { kind: 'recording', promptName: 'Dictate' }],
      ['processing', { kind: 'processing', promptName: 'Translate to French' }],
      ['done', { kind: 'done', promptName: 'Summarize' }],
      ['error', { kind: 'error', message: 'No API key for OpenAI' }],
    ];
    for (const [name, pill] of pills) {
      await shell.emit('overlay-update', { ...initialPayload, pill });
      await expect(shell.page.locator('.pill')).toBeVisible();
      if (name === 'recording') {
        for (const level of [0.2, 0.6, 0.9, 0.4, 0.7, 0.3]) await shell.emit('recording-level', { level });
      }
      await shot(shell, `overlay-pill-${name}-${colorScheme}`, pillBand);
    }
    const text =
      "Their going to the store tomorrow → They're going to the store tomorrow.\n\n" +
      'A second paragraph, long enough to wrap across the width of the panel so that the line ' +
      'height and the margins show — with “quotes”, an ellipsis… and a very_long_identifier_that_does_not_break_anywhere_at_all_in_the_text.';
    for (const [name, pinned] of [['panel', false], ['panel-pinned', true]] as const) {
      await shell.emit('overlay-update', {
        ...initialPayload,
        pill: { kind: 'done', promptName: 'Fix Grammar' },
        result: { kind: 'showing', promptName: 'Fix Grammar', text, remainingSeconds: 7, pinned },
      });
      await expect(shell.page.locator('.panel')).toBeVisible();
      await shot(shell, `overlay-${name}-${colorScheme}`);
    }
  });
}
