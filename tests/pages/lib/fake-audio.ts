// Web Audio replaced at its boundary: the nodes record what the page asked of them.

export class FakeParam {
  value = 0;
  calls: Array<[string, number, number]> = [];
  setValueAtTime(v: number, t: number) {
    this.calls.push(['set', v, t]);
  }
  exponentialRampToValueAtTime(v: number, t: number) {
    this.calls.push(['exp', v, t]);
  }
}

export class FakeOscillator {
  type = 'sine';
  frequency = new FakeParam();
  connectedTo: unknown[] = [];
  startAt?: number;
  stopAt?: number;
  connect(node: unknown) {
    this.connectedTo.push(node);
    return node;
  }
  start(t: number) {
    this.startAt = t;
  }
  stop(t: number) {
    this.stopAt = t;
  }
}

export class FakeGain {
  gain = new FakeParam();
  connectedTo: unknown[] = [];
  connect(node: unknown) {
    this.connectedTo.push(node);
    return node;
  }
}

export class FakeAnalyser {
  fftSize = 2048;
  samples = new Float32Array(1024);
  getFloatTimeDomainData(buffer: Float32Array) {
    buffer.set(this.samples.subarray(0, buffer.length));
  }
}

export class FakeAudioContext {
  static made: FakeAudioContext[] = [];
  static failWith?: Error;
  state: 'running' | 'suspended' | 'closed' = 'running';
  currentTime = 0;
  destination = { destination: true };
  oscillators: FakeOscillator[] = [];
  gains: FakeGain[] = [];
  analysers: FakeAnalyser[] = [];
  sources: Array<{ stream: unknown; connectedTo: unknown[] }> = [];
  resumes = 0;
  closed = false;

  constructor() {
    if (FakeAudioContext.failWith) throw FakeAudioContext.failWith;
    FakeAudioContext.made.push(this);
  }
  resume() {
    this.resumes++;
    this.state = 'running';
    return Promise.resolve();
  }
  close() {
    this.closed = true;
    this.state = 'closed';
    return Promise.resolve();
  }
  createOscillator() {
    const o = new FakeOscillator();
    this.oscillators.push(o);
    return o;
  }
  createGain() {
    const g = new FakeGain();
    this.gains.push(g);
    return g;
  }
  createAnalyser() {
    const a = new FakeAnalyser();
    this.analysers.push(a);
    return a;
  }
  createMediaStreamSource(stream: unknown) {
    const source = {
      stream,
      connectedTo: [] as unknown[],
      connect(node: unknown) {
        source.connectedTo.push(node);
        return node;
      },
    };
    this.sources.push(source);
    return source;
  }
}

export function installFakeAudio() {
  FakeAudioContext.made = [];
  FakeAudioContext.failWith = undefined;
  Object.defineProperty(globalThis, 'AudioContext', {
    value: FakeAudioContext,
    configurable: true,
    writable: true,
  });
}
