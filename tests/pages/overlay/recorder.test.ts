import { Buffer } from 'node:buffer';

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { Recorder, installRecorderListeners } from '@/overlay/recorder';

import { installShell, type FakeShell } from '../fake-shell';
import { FakeAudioContext, installFakeAudio } from '../lib/fake-audio';
import { FakeMediaRecorder, installFakeMedia, type FakeMic } from './fake-media';

let shell: FakeShell;
let mic: FakeMic;
let log: ReturnType<typeof vi.spyOn>;
let errors: ReturnType<typeof vi.spyOn>;
let recorder: Recorder;

const requesting = '[tarnix] recorder: start-recording received, requesting mic…';
const granted = '[tarnix] recorder: mic granted, recording';

// Lets the page's pending steps run: promise continuations and the recorder's own events
// (a timer set inside a timer runs a millisecond later at the earliest).
async function settle() {
  for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(1);
}

// The commands sent, without the level reports.
const handovers = () => shell.sent().filter((line) => !line.startsWith('report_recording_level'));
const levels = () => shell.sent().filter((line) => line.startsWith('report_recording_level'));
const lastRecorder = () => FakeMediaRecorder.made.at(-1)!;

beforeEach(() => {
  vi.useFakeTimers();
  shell = installShell('overlay-0');
  mic = installFakeMedia();
  installFakeAudio();
  log = vi.spyOn(console, 'log').mockImplementation(() => {});
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  recorder = new Recorder();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('a recording', () => {
  it('opens the microphone as asked, records with no time slice and hands the whole recording over', async () => {
    recorder.start();
    await settle();
    expect(log.mock.calls).toEqual([[requesting], [granted]]);
    expect(mic.enumerated).toBe(1);
    expect(mic.calls).toEqual([
      {
        audio: {
          echoCancellation: false,
          noiseSuppression: false,
          autoGainControl: false,
          sampleRate: 48000,
        },
      },
    ]);
    const media = lastRecorder();
    expect(media.options).toEqual({ mimeType: 'audio/mp4' });
    expect(media.startArgs).toEqual([]);
    const [context] = FakeAudioContext.made;
    expect(context.analysers[0].fftSize).toBe(1024);
    expect(context.sources[0].stream).toBe(mic.streams[0]);
    expect(context.sources[0].connectedTo).toEqual([context.analysers[0]]);

    context.analysers[0].samples.fill(1);
    await vi.advanceTimersByTimeAsync(100);
    expect(levels()).toHaveLength(3);
    expect(JSON.parse(levels()[0].split(' ')[1]).level).toBeCloseTo(0.7, 9);
    expect(JSON.parse(levels()[2].split(' ')[1]).level).toBeCloseTo(0.973, 9);

    FakeMediaRecorder.data = [new Uint8Array(5000).fill(7)];
    recorder.stop();
    expect(mic.streams[0].open).toBe(true);
    await settle();
    expect(mic.streams[0].open).toBe(false);
    expect(context.closed).toBe(true);
    const audio = Buffer.from(new Uint8Array(5000).fill(7)).toString('base64');
    expect(handovers()).toEqual([`finish_recording {"audio":"${audio}","mime":"audio/mp4"}`]);
    const reported = levels().length;
    await vi.advanceTimersByTimeAsync(200);
    expect(levels()).toHaveLength(reported);
  });

  it('releases the microphone before the recording is read and sent', async () => {
    recorder.start();
    await settle();
    let openWhenSent: boolean | undefined;
    shell.invoke.mockImplementation((command: string) => {
      if (command === 'finish_recording') openWhenSent = mic.streams[0].open;
      return Promise.resolve(null);
    });
    recorder.stop();
    await settle();
    expect(openWhenSent).toBe(false);
  });

  it('hands over a recording that delivered no data, with the chosen type', async () => {
    FakeMediaRecorder.data = [];
    recorder.start();
    await settle();
    recorder.stop();
    await settle();
    expect(handovers()).toEqual(['finish_recording {"audio":"","mime":"audio/mp4"}']);
  });

  it.each([
    [['audio/webm;codecs=opus', 'audio/mp4'], { mimeType: 'audio/webm;codecs=opus' }, 'audio/webm;codecs=opus'],
    [['audio/ogg;codecs=opus', 'audio/mp4'], { mimeType: 'audio/mp4' }, 'audio/mp4'],
    [['audio/ogg;codecs=opus'], { mimeType: 'audio/ogg;codecs=opus' }, 'audio/ogg;codecs=opus'],
    [[], undefined, 'audio/webm'],
  ])('with %j supported records with %j and labels it %s', async (supported, options, mime) => {
    FakeMediaRecorder.supported = new Set(supported);
    FakeMediaRecorder.data = [];
    recorder.start();
    await settle();
    expect(lastRecorder().options).toEqual(options);
    recorder.stop();
    await settle();
    expect(handovers()).toEqual([`finish_recording {"audio":"","mime":"${mime}"}`]);
  });

  it('a cancel drops the recording: microphone released, nothing handed over', async () => {
    recorder.start();
    await settle();
    recorder.cancel();
    await settle();
    expect(mic.streams[0].open).toBe(false);
    expect(FakeAudioContext.made[0].closed).toBe(true);
    expect(handovers()).toEqual([]);
    recorder.start();
    await settle();
    expect(mic.calls).toHaveLength(2);
  });

  it('a cancel while stopping still hands nothing over', async () => {
    recorder.start();
    await settle();
    recorder.stop();
    recorder.cancel();
    await settle();
    expect(handovers()).toEqual([]);
    expect(mic.streams[0].open).toBe(false);
  });
});

describe('events that change nothing', () => {
  it.each([
    ['recording', false],
    ['stopping', true],
  ])('a start while %s is ignored without a log line', async (_, stopFirst) => {
    recorder.start();
    await settle();
    if (stopFirst) recorder.stop();
    log.mockClear();
    recorder.start();
    await settle();
    expect(log).not.toHaveBeenCalled();
    expect(mic.calls).toHaveLength(1);
    expect(FakeMediaRecorder.made).toHaveLength(1);
  });

  it('a stop or cancel with no recorder stops and sends nothing', async () => {
    recorder.stop();
    recorder.cancel();
    await settle();
    expect(shell.sent()).toEqual([]);
    expect(mic.calls).toEqual([]);
  });

  it('a second start is accepted while the last recording is still being handed over', async () => {
    recorder.start();
    await settle();
    let sent = false;
    shell.invoke.mockImplementation((command: string) => {
      if (command === 'finish_recording') sent = true;
      return Promise.resolve(null);
    });
    // The bytes are read after the microphone is let go; a start in between is a new one.
    vi.spyOn(Blob.prototype, 'arrayBuffer').mockImplementation(() => new Promise(() => {}));
    recorder.stop();
    await settle();
    expect(sent).toBe(false);
    recorder.start();
    await settle();
    expect(mic.calls).toHaveLength(2);
  });
});

describe('a start that fails', () => {
  const refused = new DOMException('Permission denied', 'NotAllowedError');

  it.each([
    ['the microphone is refused', () => (mic.refuseWith = refused)],
    ['the recorder cannot be created', () => (FakeMediaRecorder.failWith = new Error('no recorder'))],
    ['the analysis cannot be created', () => (FakeAudioContext.failWith = new Error('no context'))],
  ])('when %s keeps nothing and ends the recording with one cancel', async (_, breakIt) => {
    breakIt();
    recorder.start();
    await settle();
    expect(errors).toHaveBeenCalledTimes(1);
    expect(errors.mock.calls[0][0]).toBe('recorder start failed');
    expect(errors.mock.calls[0][1]).toBeTruthy();
    expect(shell.sent()).toEqual(['cancel_recording {}']);
    expect(mic.streams.every((s) => !s.open)).toBe(true);
    expect(FakeMediaRecorder.made.every((r) => r.state === 'inactive')).toBe(true);
    await vi.advanceTimersByTimeAsync(200);
    expect(levels()).toEqual([]);
    expect(handovers()).toEqual(['cancel_recording {}']);

    // The native side answers with "cancel-recording", which the idle recorder ignores.
    recorder.cancel();
    mic.refuseWith = undefined;
    FakeMediaRecorder.failWith = undefined;
    FakeAudioContext.failWith = undefined;
    recorder.start();
    await settle();
    expect(log).toHaveBeenLastCalledWith(granted);
    expect(handovers()).toEqual(['cancel_recording {}']);
  });

  it('without the media interfaces at all', async () => {
    Object.defineProperty(navigator, 'mediaDevices', { value: undefined, configurable: true });
    recorder.start();
    await settle();
    expect(errors.mock.calls[0][0]).toBe('recorder start failed');
    expect(shell.sent()).toEqual(['cancel_recording {}']);
  });
});

describe('events while the microphone opens', () => {
  beforeEach(() => {
    mic.slow = true;
  });

  it('a stop ends the recording as soon as it has started', async () => {
    recorder.start();
    await settle();
    recorder.stop();
    mic.pending.shift()!.resolve();
    await settle();
    expect(lastRecorder().startArgs).toEqual([]);
    expect(handovers()).toEqual([
      `finish_recording {"audio":"${Buffer.from([1, 2, 3]).toString('base64')}","mime":"audio/mp4"}`,
    ]);
    expect(mic.streams[0].open).toBe(false);
  });

  it('a cancel releases the stream on arrival: no recorder, nothing sent', async () => {
    recorder.start();
    await settle();
    recorder.cancel();
    mic.pending.shift()!.resolve();
    await settle();
    expect(mic.streams[0].open).toBe(false);
    expect(FakeMediaRecorder.made).toEqual([]);
    expect(shell.sent()).toEqual([]);
    expect(log.mock.calls).toEqual([[requesting]]);
  });

  it('a cancel and a refusal send nothing: the native side has already ended it', async () => {
    recorder.start();
    await settle();
    recorder.cancel();
    mic.pending.shift()!.reject(new Error('gone'));
    await settle();
    expect(shell.sent()).toEqual([]);
  });

  it('a second start is ignored: one request, no log line', async () => {
    recorder.start();
    await settle();
    recorder.start();
    await settle();
    expect(mic.calls).toHaveLength(1);
    expect(log.mock.calls).toEqual([[requesting]]);
    mic.pending.shift()!.resolve();
    await settle();
    expect(FakeMediaRecorder.made).toHaveLength(1);
  });

  it('start, stop, start: the short recording is handed over, then the new one records until its stop', async () => {
    recorder.start();
    await settle();
    recorder.stop();
    recorder.start();
    await settle();
    expect(mic.calls).toHaveLength(1);
    mic.pending.shift()!.resolve();
    await settle();
    expect(handovers()).toHaveLength(1);
    expect(mic.calls).toHaveLength(2);
    mic.pending.shift()!.resolve();
    await settle();
    expect(FakeMediaRecorder.made).toHaveLength(2);
    expect(lastRecorder().state).toBe('recording');
    await vi.advanceTimersByTimeAsync(1000);
    expect(lastRecorder().state).toBe('recording');
    recorder.stop();
    await settle();
    expect(handovers()).toHaveLength(2);
    expect(mic.openAtRequest).toEqual([0, 0]);
    expect(mic.streams.every((s) => !s.open)).toBe(true);
  });

  it('start, cancel, start: nothing of the first is kept, the second records', async () => {
    recorder.start();
    await settle();
    recorder.cancel();
    recorder.start();
    mic.pending.shift()!.resolve();
    await settle();
    expect(mic.streams[0].open).toBe(false);
    mic.pending.shift()!.resolve();
    await settle();
    expect(FakeMediaRecorder.made).toHaveLength(1);
    expect(mic.openAtRequest).toEqual([0, 0]);
    recorder.stop();
    await settle();
    expect(handovers()).toHaveLength(1);
  });

  it('start, stop, start, cancel: the queued start is dropped, the first still hands over', async () => {
    recorder.start();
    await settle();
    recorder.stop();
    recorder.start();
    recorder.cancel();
    mic.pending.shift()!.resolve();
    await settle();
    expect(handovers()).toHaveLength(1);
    expect(mic.calls).toHaveLength(1);
    expect(mic.streams.every((s) => !s.open)).toBe(true);
  });
});

describe('installRecorderListeners', () => {
  it('drives the recorder from its own window events', async () => {
    installRecorderListeners();
    await settle();
    expect(shell.listens).toEqual([
      { event: 'start-recording', scope: 'window' },
      { event: 'stop-recording', scope: 'window' },
      { event: 'cancel-recording', scope: 'window' },
    ]);
    shell.emit('start-recording');
    await settle();
    shell.emit('stop-recording');
    await settle();
    expect(handovers()).toHaveLength(1);
    shell.emit('start-recording');
    await settle();
    shell.emit('cancel-recording');
    await settle();
    expect(handovers()).toHaveLength(1);
    expect(mic.streams.every((s) => !s.open)).toBe(true);
  });
});
