import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';

import HotkeyRecorder from '@/settings/HotkeyRecorder.svelte';
import type { HotkeyCombo } from '@/settings/types';

afterEach(cleanup);

function key(type: 'keydown' | 'keyup', code: string, held: Partial<KeyboardEventInit> = {}) {
  const e = new KeyboardEvent(type, { code, bubbles: true, cancelable: true, ...held });
  document.body.dispatchEvent(e);
  flushSync();
  return e;
}

function recorder(combo: HotkeyCombo | null = null) {
  const onchange = vi.fn();
  const view = render(HotkeyRecorder, { props: { combo, onchange, id: 'rec' } });
  const button = () => view.container.querySelector<HTMLButtonElement>('#rec')!;
  return { view, onchange, button };
}

describe('HotkeyRecorder', () => {
  it('shows the combination as key caps, or "none"', () => {
    const { button } = recorder({ keyCode: 40, modifiers: 0x120000 });
    expect([...button().querySelectorAll('.keycap')].map((k) => k.textContent)).toEqual(['⇧', '⌘', 'K']);
    cleanup();
    expect(recorder().button().textContent!.trim()).toBe('none');
  });

  it('takes the keys ahead of every other handler and hands over the combination', async () => {
    const { button, onchange } = recorder();
    const elsewhere = vi.fn();
    document.addEventListener('keydown', elsewhere, true);
    document.body.addEventListener('keydown', elsewhere);
    await fireEvent.click(button());
    expect(button().textContent!.trim()).toBe('Press shortcut…');

    const control = key('keydown', 'ControlLeft', { ctrlKey: true });
    const t = key('keydown', 'KeyT', { ctrlKey: true, altKey: true });
    expect(control.defaultPrevented && t.defaultPrevented).toBe(true);
    expect(elsewhere).not.toHaveBeenCalled();
    expect(onchange).toHaveBeenCalledExactlyOnceWith({ keyCode: 17, modifiers: 0xc0000 });
    expect(button().textContent!.trim()).toBe('none');

    // Stopped: keys travel as usual again.
    expect(key('keydown', 'KeyT', { ctrlKey: true }).defaultPrevented).toBe(false);
    expect(elsewhere).toHaveBeenCalled();
    document.removeEventListener('keydown', elsewhere, true);
  });

  it('records a modifier pressed and released alone', async () => {
    const { button, onchange } = recorder();
    await fireEvent.click(button());
    key('keydown', 'ControlLeft', { ctrlKey: true });
    expect(key('keyup', 'ControlLeft').defaultPrevented).toBe(true);
    expect(onchange).toHaveBeenCalledExactlyOnceWith({ keyCode: 59, modifiers: 0 });
  });

  it('ends on Escape with the combination unchanged, on Backspace with none', async () => {
    const { button, onchange } = recorder({ keyCode: 0, modifiers: 0x40000 });
    await fireEvent.click(button());
    key('keydown', 'KeyA');
    key('keydown', 'Escape');
    expect(onchange).not.toHaveBeenCalled();
    expect(button().textContent).toContain('A');
    await fireEvent.click(button());
    key('keydown', 'Backspace');
    expect(onchange).toHaveBeenCalledExactlyOnceWith(null);
  });

  it('stops on a second click and when it is discarded', async () => {
    const { view, button, onchange } = recorder();
    await fireEvent.click(button());
    await fireEvent.click(button());
    expect(key('keydown', 'KeyK', { metaKey: true }).defaultPrevented).toBe(false);
    await fireEvent.click(button());
    view.unmount();
    expect(key('keydown', 'KeyK', { metaKey: true }).defaultPrevented).toBe(false);
    expect(onchange).not.toHaveBeenCalled();
  });

  it('offers "Clear" only while a combination is set and no recording runs', async () => {
    const { button, onchange } = recorder({ keyCode: 59, modifiers: 0 });
    await fireEvent.click(screen.getByTitle('Clear'));
    expect(onchange).toHaveBeenCalledExactlyOnceWith(null);
    await fireEvent.click(button());
    expect(screen.queryByTitle('Clear')).toBeNull();
    cleanup();
    recorder();
    expect(screen.queryByTitle('Clear')).toBeNull();
  });
});
