// The overlay page in a real engine: the pill and the result panel drawn from the native
// side's updates under the program's content security policy, and Escape on a result.

import { initialPayload } from '../../../pages/src/overlay/payload';

import { expect, expectSent, test, type Open } from './fixtures';

const base = initialPayload;

const showing = {
  kind: 'showing',
  promptName: 'Fix Grammar',
  text: 'Hello  world\nsecond line',
  remainingSeconds: 7,
  pinned: false,
};

async function openOverlay(open: Open, label = 'overlay-1') {
  const shell = await open('overlay', { label });
  await expect.poll(() => shell.listens()).toContain('overlay-update window');
  return shell;
}

test.describe('overlay', () => {
  test('subscribes in its window scope and draws nothing before an update', async ({ open }) => {
    const shell = await openOverlay(open);
    await expect
      .poll(() => shell.listens())
      .toEqual(['overlay-update window', 'recording-level window', 'play-sound window']);
    await expect(shell.page.locator('.pill')).toHaveCount(0);
    await shell.page.keyboard.press('Escape');
    expect(await shell.sent()).toEqual([]);
  });

  test('draws each pill kind with its mark, label and name', async ({ open }) => {
    const shell = await openOverlay(open);
    const pill = shell.page.locator('.pill');
    const cases: Array<[object, string]> = [
      [{ kind: 'textCaptured', promptName: 'Fix Grammar' }, '✎ Speak… │ Fix Grammar'],
      [{ kind: 'done', promptName: 'Summarize' }, '✓ Done │ Summarize'],
      [{ kind: 'error', promptName: 'X', message: 'No API key' }, '✕ Error │ No API key'],
      [{ kind: 'processing', promptName: 'Translate' }, '│ Translate'],
      [{ kind: 'recording', promptName: 'Dictate' }, '│ Dictate'],
    ];
    for (const [state, text] of cases) {
      await shell.emit('overlay-update', { ...base, pill: state });
      await expect(pill).toHaveText(text);
    }
    // Sizes, gaps and placement come from script-set styles, which the policy allows.
    await expect(shell.page.locator('.rec-dot')).toHaveCSS('width', '8px');
    await expect(pill).toHaveCSS('border-radius', '8px');
    await expect(shell.page.locator('.waveform > *')).toHaveCount(15);
    const box = await pill.boundingBox();
    const viewport = shell.page.viewportSize()!;
    expect(box).not.toBeNull();
    expect(Math.abs(box!.x + box!.width / 2 - viewport.width / 2)).toBeLessThan(1);
    expect(viewport.height - (box!.y + box!.height)).toBeCloseTo(32, 0);

    await shell.emit('overlay-update', { ...base, pill: { kind: 'hidden' } });
    await expect(pill).toHaveCount(0);
  });

  test('shows a result at its size, and Escape dismisses it once', async ({ open }) => {
    const shell = await openOverlay(open);
    await shell.emit('overlay-update', { ...base, panelSize: 'large', fontSize: 15, result: showing });
    const panel = shell.page.locator('.panel');
    await expect(panel).toBeVisible();
    await expect(panel).toHaveCSS('width', '500px');
    await expect(panel).toHaveCSS('font-size', '15px');
    await expect(panel.locator('.title')).toHaveText('FIX GRAMMAR');
    await expect(panel.locator('.footer')).toHaveText(/Esc to dismiss · 7s\s*Click to pin/);

    await shell.page.keyboard.press('Escape');
    await expectSent(shell, ['dismiss_result {}']);
  });

  test('Escape sends nothing when the result is hidden or on another monitor', async ({ open }) => {
    const shell = await openOverlay(open);
    for (const change of [{ result: { kind: 'hidden' } }, { result: showing, activeMonitor: false }]) {
      await shell.emit('overlay-update', { ...base, pill: { kind: 'done', promptName: 'A' }, ...change });
      await expect(shell.page.locator('.pill')).toBeVisible();
      await expect(shell.page.locator('.panel')).toHaveCount(0);
      await shell.page.keyboard.press('Escape');
    }
    expect(await shell.sent()).toEqual([]);
  });

  test('a pointer on the panel hovers and pins, a click beside it dismisses', async ({ open }) => {
    const shell = await openOverlay(open);
    await shell.emit('overlay-update', { ...base, result: showing });
    const panel = shell.page.locator('.panel');
    await panel.hover();
    await panel.click();
    await shell.page.mouse.move(5, 5);
    await shell.page.mouse.click(5, 5);
    await expectSent(shell, [
      'set_overlay_hovering {"hovering":true}',
      'pin_result {}',
      'set_overlay_hovering {"hovering":false}',
      'dismiss_result {}',
    ]);
  });
});
