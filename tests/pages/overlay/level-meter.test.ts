import { describe, expect, it } from 'vitest';

import { LevelMeter } from '@/overlay/level-meter';

const constant = (value: number) => new Float32Array(1024).fill(value);

describe('LevelMeter', () => {
  it('rises towards 1 on a full-scale signal after a reset', () => {
    const meter = new LevelMeter();
    meter.level = 0.5;
    meter.reset();
    const levels = [1, 2, 3].map(() => meter.push(constant(1)));
    expect(levels[0]).toBeCloseTo(0.7, 12);
    expect(levels[1]).toBeCloseTo(0.91, 12);
    expect(levels[2]).toBeCloseTo(0.973, 12);
  });

  it('decays by the factor 0.3 a tick on silence', () => {
    const meter = new LevelMeter();
    meter.level = 0.8;
    expect(meter.push(constant(0))).toBeCloseTo(0.24, 12);
    expect(meter.push(constant(0))).toBeCloseTo(0.072, 12);
  });

  it.each([
    ['-20 dB', 0.6, 0.1],
    ['-50 dB', 0, 10 ** (-50 / 20)],
    ['far below -50 dB', 0, 1e-6],
    ['above full scale', 1, 4],
  ])('%s gives x = %s', (_, x, amplitude) => {
    const meter = new LevelMeter();
    // From a level equal to x, the smoothing leaves x unchanged.
    meter.level = x;
    expect(meter.push(constant(amplitude))).toBeCloseTo(x, 6);
    meter.reset();
    expect(meter.push(constant(-amplitude))).toBeCloseTo(0.7 * x, 6);
  });

  it('counts no samples as silence', () => {
    const meter = new LevelMeter();
    meter.level = 1;
    expect(meter.push(new Float32Array(0))).toBeCloseTo(0.3, 12);
  });
});
