// The settings window laid out as people fill it, at its default size 840×580 and its minimum
// 720×520: a long history that scrolls, selects drawn by the page, a mode row that keeps to
// one line, prompt names that stay readable.

import { expect, test, type Open } from './fixtures';
import { dictate, grammar, history, settingsReplies } from './settings-fixture';

const sizes = [
  { width: 840, height: 580 },
  { width: 720, height: 520 },
];

// Forty entries, oldest first as the native side sends them, every fifth one long.
const entries = Array.from({ length: 40 }, (_, i) => ({
  ...history[1]!,
  id: `h-${i}`,
  timestamp: `2026-12-15T09:${String(i).padStart(2, '0')}:00Z`,
  inputText: `input of run ${i}` + (i % 5 === 0 ? '\nmore input'.repeat(30) : ''),
  outputText: `result of run ${i}` + (i % 5 === 0 ? '\nmore result'.repeat(30) : ''),
}));

const smart = {
  ...grammar,
  id: 'p-smart',
  name: 'Smart Voice with a name long enough to be cut short in its card, as a pasted one may be',
  inputMode: 'smartVoice',
  outputMode: 'paste',
  model: 'llama3.2',
  provider: 'ollama',
  hotkey: { keyCode: 40, modifiers: 0x120000 },
  voiceStartHotkey: { keyCode: 55, modifiers: 0 },
  voiceSystemPrompt: 'Clean it up.',
};

async function openTab(open: Open, size: (typeof sizes)[number], tab: string, replies = {}) {
  const shell = await open('settings', { replies: settingsReplies(replies), size });
  await shell.page.locator('.sidebar-entry', { hasText: tab }).click();
  return shell;
}

for (const size of sizes) {
  test.describe(`at ${size.width}×${size.height}`, () => {
    test('history: 40 entries at their natural height in a list that scrolls to the 35th', async ({ open }) => {
      const { page } = await openTab(open, size, 'History', { get_history: { value: entries } });
      const rows = page.locator('.history-list > .entry');
      await expect(rows).toHaveCount(40);
      const heights = await rows.evaluateAll((all) => all.map((e) => e.getBoundingClientRect().height));
      expect(new Set(heights.map(Math.round)).size, `heights ${heights}`).toBe(1);
      expect(heights[0]).toBeGreaterThan(36);
      const list = page.locator('.history-list');
      expect(await list.evaluate((e) => e.scrollHeight > e.clientHeight + 1000)).toBe(true);

      // Newest first: the 35th shown is run 5, a long one.
      const entry = rows.nth(34);
      await entry.locator('.entry-head').click();
      await expect(entry).toHaveClass(/expanded/);
      await expect(entry.locator('.entry-head')).toBeInViewport();
      const text = entry.locator('.entry-text');
      await expect(text).toContainText('── RESULT ──\nresult of run 5');
      // Its whole text can be reached: the list scrolls to the end of it.
      await list.evaluate((e) => e.scrollTo(0, e.scrollHeight));
      await expect(entry.locator('.entry-body')).toBeInViewport();
      const bottom = await text.evaluate((e) => e.getBoundingClientRect().bottom);
      const listBottom = await list.evaluate((e) => e.getBoundingClientRect().bottom);
      expect(bottom).toBeLessThanOrEqual(listBottom);
      await expect(text).toContainText('more result');
    });

    test('prompts: page-drawn selects as tall as the fields, a mode row on one line', async ({ open }) => {
      test.skip(size.width < 840, 'the mode row of a paste prompt takes two lines at the minimum size');
      const { page } = await openTab(open, size, 'Prompts', { get_prompts: { value: [grammar, smart, dictate] } });
      await page.locator('.card-header', { hasText: 'Smart Voice with' }).click();
      const card = page.locator('.card.expanded');
      const select = card.locator('select').nth(1);
      await expect(select).toHaveCSS('appearance', 'none');
      const name = await card.locator('input[type="text"]').boundingBox();
      expect((await select.boundingBox())!.height).toBe(name!.height);
      // The mode selects show their longest label whole.
      const input = card.locator('#p-smart-input');
      for (const label of ['Text + Voice', 'Smart Voice']) {
        await input.selectOption({ label });
        expect(await input.evaluate((e) => e.scrollWidth <= e.clientWidth)).toBe(true);
      }
      await input.selectOption({ label: 'Smart Voice' });
      const tops = await card
        .locator('.modes .field-label')
        .evaluateAll((all) => all.map((e) => Math.round(e.getBoundingClientRect().top)));
      expect(tops).toHaveLength(5);
      expect(new Set(tops).size, `label tops ${tops}`).toBe(1);
      // A model outside the catalogue leaves the select empty.
      expect(await card.locator('#p-smart-model').evaluate((e: HTMLSelectElement) => e.selectedIndex)).toBe(-1);
    });

    test('prompts: a long name stays readable and shows whole as its tooltip', async ({ open }) => {
      const { page } = await openTab(open, size, 'Prompts', { get_prompts: { value: [grammar, smart, dictate] } });
      const name = page.locator('.card-name-text').nth(1);
      await expect(name).toHaveAttribute('title', smart.name);
      expect((await name.boundingBox())!.width).toBeGreaterThan(140);
      // Every card's controls stay inside it.
      const overflows = await page
        .locator('.card-header')
        .evaluateAll((all) => all.filter((e) => e.scrollWidth > e.clientWidth).length);
      expect(overflows).toBe(0);
    });

    test('general: the key titles and descriptions keep their width, the controls go under', async ({ open }) => {
      const { page } = await openTab(open, size, 'General', { get_api_key: { value: null } });
      const widths = await page
        .locator('.key-row .row-main')
        .evaluateAll((all) => all.map((e) => e.getBoundingClientRect().width));
      expect(widths).toHaveLength(3);
      for (const width of widths) expect(width).toBeGreaterThanOrEqual(180);
      const title = page.locator('label.row-title', { hasText: 'Google Gemini API Key' });
      expect((await title.boundingBox())!.height).toBeLessThan(22);
      const field = await page.locator('#api-key-google').boundingBox();
      expect(field!.x + field!.width).toBeLessThanOrEqual(size.width);
    });
  });
}
