// The settings window in a real engine with the keyboard: tabs, a prompt's name typed and
// saved once, and hotkeys recorded from keys held and released as a person does.

import { expect, expectSent, test, type Open, type Shell } from './fixtures';
import { dictate, grammar, settingsReplies } from './settings-fixture';

const startup = [
  'get_settings {}',
  'get_prompts {}',
  'get_history {}',
  'get_system_info {}',
  'has_api_key {"provider":"openai"}',
  'has_api_key {"provider":"anthropic"}',
  'has_api_key {"provider":"google"}',
  'check_for_update {}',
];

async function openSettings(open: Open): Promise<Shell> {
  const shell = await open('settings', { replies: settingsReplies() });
  await expect(shell.page.locator('.card')).toHaveCount(2);
  await expect.poll(async () => (await shell.sent()).sort()).toEqual([...startup].sort());
  await shell.clear();
  return shell;
}

const saved = (prompts: object[]) => `save_prompts ${JSON.stringify({ prompts })}`;

test.describe('settings window', () => {
  test('switches tabs from the sidebar by pointer and keyboard', async ({ open }) => {
    const shell = await openSettings(open);
    const { page } = shell;
    const entries = page.locator('.sidebar-entry');
    await expect(entries).toHaveText(['Prompts', 'General', 'Examples', 'History']);
    await expect(page.locator('.sidebar-entry[aria-current="page"]')).toHaveText('Prompts');

    await entries.nth(3).click();
    await expect(page.locator('.sidebar-entry[aria-current="page"]')).toHaveText('History');
    await expect(page.locator('.prompts-tab')).toHaveCount(0);

    await entries.nth(3).focus();
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Enter');
    await expect(page.locator('.sidebar-entry[aria-current="page"]')).toHaveText('General');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Space');
    await expect(page.locator('.prompts-tab .card')).toHaveCount(2);
    // A tab shown reads what it shows; switching changes nothing.
    expect((await shell.sent()).filter((l) => !/^(get|has|check)_/.test(l))).toEqual([]);
  });

  test('a typed name is saved once, after the typing stops', async ({ open }) => {
    const shell = await openSettings(open);
    const { page } = shell;
    await page.locator('.card-header').first().click();
    const name = page.locator('#p-grammar-name');
    await expect(name).toBeVisible();
    await name.click();
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Proofread “this”', { delay: 20 });
    await expectSent(shell, [saved([{ ...grammar, name: 'Proofread “this”' }, dictate])]);
    await expect(page.locator('.card-name-text').first()).toHaveText('Proofread “this”');
  });

  // Keys as a person presses them: [down...] then [up...] in the order given.
  const recordings: Array<{ what: string; keys: string[]; hotkey: object | null | 'unchanged' }> = [
    {
      what: 'Control+Alt+T',
      keys: ['+Control', '+Alt', '+KeyT', '-KeyT', '-Alt', '-Control'],
      hotkey: { keyCode: 17, modifiers: 0x40000 | 0x80000 },
    },
    {
      what: 'modifiers released before the key',
      keys: ['+Shift', '+Control', '+Digit4', '-Control', '-Shift', '-Digit4'],
      hotkey: { keyCode: 21, modifiers: 0x40000 | 0x20000 },
    },
    { what: 'right Alt alone', keys: ['+AltRight', '-AltRight'], hotkey: { keyCode: 61, modifiers: 0 } },
    { what: 'left Shift alone', keys: ['+ShiftLeft', '-ShiftLeft'], hotkey: { keyCode: 56, modifiers: 0 } },
    // A second key-down of a held key is the keyboard's repeat.
    {
      what: 'left Control held until it repeats',
      keys: ['+ControlLeft', '+ControlLeft', '+ControlLeft', '+ControlLeft', '-ControlLeft'],
      hotkey: { keyCode: 59, modifiers: 0 },
    },
    { what: 'a letter without a modifier is ignored, then Escape', keys: ['+KeyQ', '-KeyQ', '+Escape', '-Escape'], hotkey: 'unchanged' },
    { what: 'Escape', keys: ['+Escape', '-Escape'], hotkey: 'unchanged' },
    { what: 'Backspace', keys: ['+Backspace', '-Backspace'], hotkey: null },
  ];

  for (const { what, keys, hotkey } of recordings) {
    test(`the hotkey recorder takes ${what}`, async ({ open }) => {
      const shell = await openSettings(open);
      const { page } = shell;
      await page.locator('.card-header').first().click();
      const recorder = page.locator('#p-grammar-hotkey');
      await expect(recorder.locator('.keycap')).toHaveText(['⌃', '⇧', 'G']);
      await recorder.click();
      await expect(recorder).toHaveText('Press shortcut…');
      for (const key of keys) {
        if (key.startsWith('+')) await page.keyboard.down(key.slice(1));
        else await page.keyboard.up(key.slice(1));
      }
      await expect(recorder).not.toHaveText('Press shortcut…');
      if (hotkey === 'unchanged') {
        await expect(recorder.locator('.keycap')).toHaveText(['⌃', '⇧', 'G']);
        expect(await shell.sent()).toEqual([]);
      } else {
        await expectSent(shell, [saved([{ ...grammar, hotkey }, dictate])]);
      }
    });
  }

  test('while recording, keys reach no other control, and the result shows as keycaps', async ({ open }) => {
    const shell = await openSettings(open);
    const { page } = shell;
    await page.locator('.card-header').first().click();
    const recorder = page.locator('#p-grammar-hotkey');
    await recorder.click();
    // Space and Enter would press the focused recorder button and end the recording.
    await page.keyboard.press('Space');
    await page.keyboard.press('Enter');
    await expect(recorder).toHaveText('Press shortcut…');
    await page.keyboard.down('Control');
    await page.keyboard.down('Alt');
    await page.keyboard.down('KeyT');
    await page.keyboard.up('KeyT');
    await page.keyboard.up('Alt');
    await page.keyboard.up('Control');
    await expect(recorder.locator('.keycap')).toHaveText(['⌃', '⌥', 'T']);
    await expect(page.locator('.card-hotkey').first().locator('.keycap')).toHaveText(['⌃', '⌥', 'T']);
    await expectSent(shell, [saved([{ ...grammar, hotkey: { keyCode: 17, modifiers: 0xc0000 } }, dictate])]);
  });
});
