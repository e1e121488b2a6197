import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import OverlayApp from '@/overlay/OverlayApp.svelte';
import { initialPayload, type OverlayPayload } from '@/overlay/payload';

import { installShell, type FakeShell } from '../fake-shell';

let shell: FakeShell;

// The native side sends every key; the hidden defaults are the page's own starting state.
function payload(change: Partial<OverlayPayload> = {}): OverlayPayload {
  return { ...initialPayload, ...change };
}

const showing = (change: Record<string, unknown> = {}) => ({
  result: {
    kind: 'showing' as const,
    promptName: 'Fix Grammar',
    text: 'Hello  world\nsecond line',
    remainingSeconds: 7,
    pinned: false,
    ...change,
  },
});

function update(change: Partial<OverlayPayload>) {
  shell.emit('overlay-update', payload(change));
  flushSync();
}

function level(value: unknown) {
  shell.emit('recording-level', { level: value });
  flushSync();
}

async function mountOverlay(label = 'overlay-0') {
  shell = installShell(label);
  const view = render(OverlayApp);
  await vi.waitFor(() => expect(shell.listens.length).toBeGreaterThanOrEqual(3));
  return view;
}

const q = (selector: string) => document.querySelector<HTMLElement>(selector);
const qa = (selector: string) => [...document.querySelectorAll<HTMLElement>(selector)];
const texts = (selector: string) => qa(`${selector} > *`).map((e) => e.textContent);

beforeEach(() => {
  vi.spyOn(window, 'matchMedia').mockReturnValue({
    matches: false,
    addEventListener: () => {},
  } as unknown as MediaQueryList);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('mount', () => {
  it('subscribes in its own window scope and draws nothing before the first update', async () => {
    await mountOverlay('overlay-1');
    expect(shell.listens).toEqual([
      { event: 'overlay-update', scope: 'window' },
      { event: 'recording-level', scope: 'window' },
      { event: 'play-sound', scope: 'window' },
    ]);
    expect(q('.pill')).toBeNull();
    expect(q('.panel')).toBeNull();
    expect(q('.result-layer')).toBeNull();
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(shell.sent()).toEqual([]);
  });

  it('in overlay-0 also subscribes to the recorder events', async () => {
    await mountOverlay('overlay-0');
    await vi.waitFor(() => expect(shell.listens).toHaveLength(6));
    expect(shell.listens.map((l) => `${l.event} ${l.scope}`).sort()).toEqual([
      'cancel-recording window',
      'overlay-update window',
      'play-sound window',
      'recording-level window',
      'start-recording window',
      'stop-recording window',
    ]);
  });

  it('unsubscribes its three state subscriptions and the key handler on teardown', async () => {
    const view = await mountOverlay('overlay-1');
    update(showing());
    view.unmount();
    await vi.waitFor(() => expect(shell.unlistened).toHaveLength(3));
    expect(shell.unlistened.sort()).toEqual(['overlay-update', 'play-sound', 'recording-level']);
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(shell.sent()).toEqual([]);
  });
});

describe('status pill', () => {
  it.each([
    ['textCaptured', { promptName: 'Ask' }, ['✎', 'Speak…', '│', 'Ask'], 'accent blue'],
    ['done', { promptName: 'Ask' }, ['✓', 'Done', '│', 'Ask'], 'accent green'],
    ['error', { message: 'No audio recorded' }, ['✕', 'Error', '│', 'No audio recorded'], 'accent red'],
  ])('%s shows its symbol, label, divider and text', async (kind, texts_, items, accentClass) => {
    await mountOverlay();
    update({ pill: { kind, promptName: null, message: null, ...texts_ } as never });
    expect(texts('.pill')).toEqual(items);
    expect(q('.pill > :first-child')!.className).toBe(accentClass);
    expect(q('.pill')!.classList.contains('error')).toBe(kind === 'error');
  });

  it('error shows the message in the place of the prompt name', async () => {
    await mountOverlay();
    update({ pill: { kind: 'error', promptName: 'Ask', message: 'Boom' } });
    expect(q('.pill .name')!.textContent).toBe('Boom');
  });

  it('recording shows the rec-dot, a waveform of the size bar count, the divider and the name', async () => {
    await mountOverlay();
    update({ pill: { kind: 'recording', promptName: 'Dictate', message: null } });
    expect(qa('.pill > *').map((e) => e.className)).toEqual(['rec-dot', 'waveform', 'divider', 'name']);
    expect(qa('.bar')).toHaveLength(15);
    expect(q('.rec-dot')!.style.width).toBe('8px');
    const pill = q('.pill')!;
    expect(parseFloat(pill.style.gap)).toBeCloseTo(8.04, 9);
    expect([pill.style.fontSize, pill.style.padding, pill.style.borderRadius]).toEqual(
      ['12px', '6px 14px', '8px'],
    );
  });

  it('basic size shows no waveform', async () => {
    await mountOverlay();
    update({ pillSize: 'basic', pill: { kind: 'recording', promptName: 'D', message: null } });
    expect(texts('.pill')).toEqual(['', '│', 'D']);
    expect(q('.waveform')).toBeNull();
  });

  it('processing shows three bouncing dots of the size dot size', async () => {
    await mountOverlay();
    update({ pillSize: 'large', pill: { kind: 'processing', promptName: 'P', message: null } });
    expect(qa('.dot').map((d) => d.style.width)).toEqual(['7px', '7px', '7px']);
    expect(parseFloat(q('.dots')!.style.gap)).toBeCloseTo(5.6, 9);
    expect(q('.pill')!.style.fontSize).toBe('16px');
  });

  it('returns to nothing on hidden', async () => {
    await mountOverlay();
    update({ pill: { kind: 'done', promptName: 'A', message: null } });
    update({});
    expect(q('.pill')).toBeNull();
  });

  it('is placed by its position and takes no pointer input', async () => {
    await mountOverlay();
    update({ pillPosition: 'topLeft', pill: { kind: 'done', promptName: 'A', message: null } });
    const layer = q('.pill-layer')!;
    expect([layer.style.alignItems, layer.style.justifyContent, layer.style.padding]).toEqual([
      'flex-start', 'flex-start', '32px 0px 0px 32px',
    ]);
  });
});

describe('waveform', () => {
  const heights = () => qa('.bar').map((b) => b.style.height);

  it('scrolls levels in from the right, 2px at least, with opacity by height', async () => {
    await mountOverlay();
    update({ pillSize: 'medium', pill: { kind: 'recording', promptName: 'D', message: null } });
    level(0.5);
    level(1);
    const bars = qa('.bar');
    expect(bars).toHaveLength(20);
    expect(heights().slice(-3)).toEqual(['2px', '11px', '22px']);
    expect(bars.at(-1)!.style.opacity).toBe('1');
    expect(bars.at(-2)!.style.opacity).toBe('0.75');
    expect(bars[0].style.width).toBe('3px');
  });

  it('restarts with the new bar count at the next level after a size change', async () => {
    await mountOverlay();
    update({ pill: { kind: 'recording', promptName: 'D', message: null } });
    level(0.5);
    level(0.25);
    update({ pillSize: 'large', pill: { kind: 'recording', promptName: 'D', message: null } });
    expect(qa('.bar')).toHaveLength(15);
    level(0.5);
    expect(qa('.bar')).toHaveLength(25);
    expect(heights().filter((h) => h !== '2px')).toEqual(['16px']);
  });

  it('treats a level that is not a number as silence', async () => {
    await mountOverlay();
    update({ pill: { kind: 'recording', promptName: 'D', message: null } });
    level(0.5);
    level(null);
    expect(heights().slice(-2)).toEqual(['7px', '2px']);
  });
});

describe('result panel', () => {
  it('shows title, text, countdown and pin hint at its size', async () => {
    await mountOverlay();
    update({ ...showing(), panelSize: 'large', fontSize: 15, resultPosition: 'center' });
    const panel = q('.panel')!;
    expect(panel.getAttribute('role')).toBe('dialog');
    expect(panel.tabIndex).toBe(-1);
    expect([panel.style.width, panel.style.fontSize]).toEqual(['500px', '15px']);
    expect(q('.title')!.textContent).toBe('FIX GRAMMAR');
    expect(q('.copy')!.textContent!.trim()).toBe('⧉ Copy');
    expect(q('.body')!.textContent).toBe('Hello  world\nsecond line');
    expect(texts('.footer')).toEqual(['Esc to dismiss · 7s', 'Click to pin']);
    expect(q('.header')!.style.fontSize).toBe('14px');
    const layer = q('.result-layer')!;
    expect([layer.style.alignItems, layer.style.justifyContent]).toEqual(['center', 'center']);
  });

  it('draws the countdown as sent and the pinned footer', async () => {
    await mountOverlay();
    update(showing({ remainingSeconds: 1 }));
    expect(texts('.footer')[0]).toBe('Esc to dismiss · 1s');
    update(showing({ pinned: true }));
    expect(texts('.footer')).toEqual(['Esc to dismiss · pinned', '📌']);
    expect(q('.footer > :first-child')!.className).toBe('pinned');
  });

  it('without a prompt name has an empty title', async () => {
    await mountOverlay();
    update(showing({ promptName: null }));
    expect(q('.title')!.textContent).toBe('');
  });

  it.each([
    ['not the active monitor', { activeMonitor: false }],
    ['hidden', { result: { kind: 'hidden' as const } }],
  ])('is absent, and Escape sends nothing, when %s', async (_, change) => {
    await mountOverlay();
    update({ ...showing(), ...change });
    expect(q('.panel')).toBeNull();
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(shell.sent()).toEqual([]);
  });

  it('sends the commands of its input', async () => {
    await mountOverlay();
    update(showing());
    await fireEvent.keyDown(window, { key: 'a' });
    await fireEvent.keyDown(window, { key: 'Escape' });
    await fireEvent.mouseEnter(q('.panel')!);
    await fireEvent.click(q('.body')!);
    await fireEvent.mouseLeave(q('.panel')!);
    await fireEvent.click(q('.result-layer')!);
    expect(shell.sent()).toEqual([
      'dismiss_result {}',
      'set_overlay_hovering {"hovering":true}',
      'pin_result {}',
      'set_overlay_hovering {"hovering":false}',
      'dismiss_result {}',
    ]);
  });

  it('a click on a pinned panel sends nothing', async () => {
    await mountOverlay();
    update(showing({ pinned: true }));
    await fireEvent.click(q('.panel')!);
    expect(shell.sent()).toEqual([]);
  });

  it('copies the text without pinning, shows the mark for 1500 ms, and keeps it across a new result', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await mountOverlay();
    vi.useFakeTimers();
    update(showing());
    await fireEvent.click(q('.copy')!);
    await vi.advanceTimersByTimeAsync(0);
    expect(writeText).toHaveBeenCalledWith('Hello  world\nsecond line');
    expect(shell.sent()).toEqual([]);
    expect(q('.copy')!.textContent!.trim()).toBe('✓ Copied!');
    expect(q('.copy')!.classList.contains('copied')).toBe(true);
    update(showing({ text: 'next', remainingSeconds: 3 }));
    await vi.advanceTimersByTimeAsync(1499);
    expect(q('.copy')!.textContent!.trim()).toBe('✓ Copied!');
    await vi.advanceTimersByTimeAsync(1);
    expect(q('.copy')!.textContent!.trim()).toBe('⧉ Copy');
  });

  it('a failed copy changes nothing, and a result without text copies an empty text', async () => {
    const writeText = vi.fn().mockRejectedValue(new Error('denied'));
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await mountOverlay();
    update(showing({ text: null }));
    await fireEvent.click(q('.copy')!);
    await Promise.resolve();
    expect(writeText).toHaveBeenCalledWith('');
    expect(q('.copy')!.textContent!.trim()).toBe('⧉ Copy');
  });

  it('is drawn over the pill when both share a position', async () => {
    await mountOverlay();
    update({ ...showing(), resultPosition: 'bottomCenter', pill: { kind: 'done', promptName: 'A', message: null } });
    const layers = qa('.layer').map((l) => l.className);
    expect(layers).toEqual(['layer pill-layer', 'layer result-layer']);
  });
});

describe('sounds', () => {
  it('plays the chosen sound on play-sound', async () => {
    const made: unknown[] = [];
    class Context {
      state = 'running';
      currentTime = 0;
      destination = {};
      oscillators = 0;
      constructor() {
        made.push(this);
      }
      createOscillator() {
        this.oscillators++;
        return { frequency: {}, connect() {}, start() {}, stop() {} };
      }
      createGain() {
        return { gain: { setValueAtTime() {}, exponentialRampToValueAtTime() {} }, connect() {} };
      }
    }
    vi.stubGlobal('AudioContext', Context);
    await mountOverlay();
    shell.emit('play-sound', { choice: 'glass' });
    expect((made[0] as Context).oscillators).toBe(2);
    vi.unstubAllGlobals();
  });
});
