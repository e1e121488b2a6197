import { beforeEach, describe, expect, it, vi } from 'vitest';

import { FakeAudioContext, installFakeAudio } from './fake-audio';

type SoundModule = typeof import('@/lib/sound');
let sound: SoundModule;

// The module keeps its audio context for the page's lifetime: a fresh module per test.
beforeEach(async () => {
  installFakeAudio();
  vi.resetModules();
  sound = await import('@/lib/sound');
});

function played(name: string, now = 0) {
  sound.synthesizeSound(name);
  const context = FakeAudioContext.made[0];
  context.currentTime = now;
  return context;
}

describe('sound table', () => {
  it('lists none first and the 24 sounds alphabetically, each with tones', () => {
    expect(sound.soundNames).toHaveLength(25);
    expect(sound.soundNames[0]).toBe('none');
    const rest = sound.soundNames.slice(1);
    expect([...rest].sort()).toEqual(rest);
    expect(Object.keys(sound.soundTones).sort()).toEqual(rest);
  });

  it.each([
    ['none', 'None'],
    ['sosumi', 'Sosumi'],
    ['hero', 'Hero'],
  ])('labels %s as %s', (name, label) => {
    expect(sound.soundLabel(name)).toBe(label);
  });

  it('gives the default start, success and error sounds their shapes', () => {
    expect(sound.soundTones.pop).toEqual([
      { frequency: 620, start: 0, duration: 0.08, wave: 'sine', peak: 0.22 },
    ]);
    expect(sound.soundTones.glass.map((t) => [t.wave, t.start])).toEqual([
      ['sine', 0],
      ['sine', 0.05],
    ]);
    expect(sound.soundTones.basso).toEqual([
      { frequency: 160, start: 0, duration: 0.32, wave: 'sawtooth', peak: 0.3 },
    ]);
    expect(sound.soundTones.bell.map((t) => [t.frequency, t.start, t.peak])).toEqual([
      [1318, 0, 0.22],
      [2637, 0, 0.07],
    ]);
  });
});

describe('synthesizeSound', () => {
  it('"none" creates no audio context', () => {
    sound.synthesizeSound('none');
    expect(FakeAudioContext.made).toHaveLength(0);
  });

  it('plays hero as three enveloped tones against one current time', () => {
    const context = new FakeAudioContext();
    FakeAudioContext.made = [];
    context.currentTime = 5;
    vi.stubGlobal('AudioContext', function () {
      FakeAudioContext.made.push(context);
      return context;
    });
    sound.synthesizeSound('hero');
    expect(context.oscillators.map((o) => [o.type, o.frequency.value])).toEqual([
      ['triangle', 523],
      ['triangle', 784],
      ['triangle', 1046],
    ]);
    const last = context.oscillators[2];
    expect(last.startAt).toBeCloseTo(5.2, 9);
    expect(last.stopAt).toBeCloseTo(5.44, 9);
    const envelope = context.gains[2].gain.calls;
    expect(envelope.map(([kind, v]) => [kind, v])).toEqual([
      ['set', 0.0001],
      ['exp', 0.22],
      ['exp', 0.0001],
    ]);
    expect(envelope[0][2]).toBeCloseTo(5.2, 9);
    expect(envelope[1][2]).toBeCloseTo(5.208, 9);
    expect(envelope[2][2]).toBeCloseTo(5.42, 9);
    expect(last.connectedTo).toEqual([context.gains[2]]);
    expect(context.gains[2].connectedTo).toEqual([context.destination]);
    vi.unstubAllGlobals();
  });

  it('stops click, the shortest sound, at 50 ms', () => {
    sound.synthesizeSound('click');
    const [o] = FakeAudioContext.made[0].oscillators;
    expect(o.type).toBe('square');
    expect(o.stopAt).toBeCloseTo(0.05, 9);
    expect(FakeAudioContext.made[0].gains[0].gain.calls[2]).toEqual(['exp', 0.0001, 0.03]);
  });

  it('shares one context, resumes it when suspended, and overlaps plays', () => {
    const context = played('pop');
    context.state = 'suspended';
    sound.synthesizeSound('glass');
    sound.synthesizeSound('tink');
    expect(FakeAudioContext.made).toHaveLength(1);
    expect(context.resumes).toBe(1);
    expect(context.oscillators).toHaveLength(4);
    expect(context.oscillators.every((o) => o.stopAt !== undefined)).toBe(true);
  });

  it('plays nothing for a name without tones', () => {
    sound.synthesizeSound('toString');
    expect(FakeAudioContext.made[0].oscillators).toHaveLength(0);
  });
});
