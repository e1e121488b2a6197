// The smoothed input level the waveform draws: linear in dB from -50 dB (0) to 0 dB (1).

const floorDb = -50;
const silenceDb = -160;

export class LevelMeter {
  level = 0;

  push(samples: ArrayLike<number>): number {
    let sum = 0;
    for (let i = 0; i < samples.length; i++) sum += samples[i] * samples[i];
    const rms = Math.sqrt(sum / samples.length) || 0;
    const db = rms > 0 ? 20 * Math.log10(rms) : silenceDb;
    const x = (Math.min(0, Math.max(floorDb, db)) - floorDb) / -floorDb;
    this.level = 0.3 * this.level + 0.7 * x;
    return this.level;
  }

  reset(): void {
    this.level = 0;
  }
}
