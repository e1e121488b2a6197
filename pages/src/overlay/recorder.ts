// The microphone recorder of window "overlay-0": records between "start-recording" and
// "stop-recording", reports the input level while it runs, and hands the whole recording to
// the native side. At most one microphone stream is open, and a recording that runs always
// has a stop to come.

import { invoke, listen } from '../lib/ipc';
import { bytesToBase64 } from './base64';
import { LevelMeter } from './level-meter';

export const mimeCandidates = [
  'audio/webm;codecs=opus',
  'audio/webm',
  'audio/mp4',
  'audio/ogg;codecs=opus',
] as const;

const fallbackMime = 'audio/webm';
const ticksPerSecond = 30;
const fftSize = 1024;

// WebKitGTK records only with a 48 kHz track; the processing would colour what the
// transcription hears.
const constraints: MediaStreamConstraints = {
  audio: {
    echoCancellation: false,
    noiseSuppression: false,
    autoGainControl: false,
    sampleRate: 48000,
  },
};

export function pickRecorderMime(): string {
  if (typeof MediaRecorder.isTypeSupported !== 'function') return '';
  return mimeCandidates.find((type) => MediaRecorder.isTypeSupported(type)) ?? '';
}

// One press of the voice key: opened, then recording, then stopping. A stop or cancel that
// arrives while the microphone is still opening is remembered on it.
interface Take {
  phase: 'queued' | 'opening' | 'recording' | 'stopping';
  stopped: boolean;
  cancelled: boolean;
}

const send = (command: string, args: Record<string, unknown> = {}) => {
  void invoke(command, args).catch(() => {});
};

export class Recorder {
  private current?: Take;
  // A start that came while the opening take was already told to stop or cancel: it runs
  // once that take has let the microphone go.
  private next?: Take;
  private recorder?: MediaRecorder;
  private stream?: MediaStream;
  private analysis?: AudioContext;
  private analyser?: AnalyserNode;
  private timer?: ReturnType<typeof setInterval>;
  private chunks: Blob[] = [];
  private mime = fallbackMime;
  private devicesListed = false;
  private readonly meter = new LevelMeter();

  start(): void {
    const take = this.current;
    if (!take) {
      void this.open((this.current = newTake('opening')));
    } else if (take.phase === 'opening' && (take.stopped || take.cancelled) && !this.next) {
      this.next = newTake('queued');
    }
  }

  stop(): void {
    const take = this.next ?? this.current;
    if (!take) return;
    if (take.phase === 'queued' || take.phase === 'opening') {
      take.stopped = true;
    } else if (take.phase === 'recording') {
      this.stopRecording(take);
    }
  }

  private stopRecording(take: Take): void {
    take.phase = 'stopping';
    if (this.recorder && this.recorder.state !== 'inactive') this.recorder.stop();
  }

  cancel(): void {
    if (this.next) {
      this.next = undefined;
      return;
    }
    const take = this.current;
    if (!take) return;
    if (take.phase === 'opening') {
      take.cancelled = true;
      return;
    }
    this.release();
    this.afterTake();
  }

  private async open(take: Take): Promise<void> {
    console.log('[tarnix] recorder: start-recording received, requesting mic…');
    try {
      if (!this.devicesListed) {
        this.devicesListed = true;
        await navigator.mediaDevices.enumerateDevices().catch(() => []);
      }
      this.stream = await navigator.mediaDevices.getUserMedia(constraints);
      if (take.cancelled) {
        this.release();
        this.afterTake();
        return;
      }
      console.log('[tarnix] recorder: mic granted, recording');
      this.record(this.stream);
    } catch (error) {
      console.error('recorder start failed', error);
      this.release();
      if (!take.cancelled) send('cancel_recording');
      this.afterTake();
      return;
    }
    take.phase = 'recording';
    if (take.stopped) this.stopRecording(take);
  }

  private record(stream: MediaStream): void {
    this.mime = pickRecorderMime();
    const recorder = new MediaRecorder(stream, this.mime ? { mimeType: this.mime } : undefined);
    this.recorder = recorder;
    this.chunks = [];
    recorder.ondataavailable = (event) => {
      if (event.data.size > 0) this.chunks.push(event.data);
    };
    recorder.onstop = () => void this.finish();
    recorder.start();

    this.analysis = new AudioContext();
    const analyser = this.analysis.createAnalyser();
    analyser.fftSize = fftSize;
    this.analysis.createMediaStreamSource(stream).connect(analyser);
    this.analyser = analyser;
    this.meter.reset();
    const samples = new Float32Array(fftSize);
    this.timer = setInterval(() => {
      if (!this.analyser) return;
      this.analyser.getFloatTimeDomainData(samples);
      send('report_recording_level', { level: this.meter.push(samples) });
    }, 1000 / ticksPerSecond);
  }

  private async finish(): Promise<void> {
    this.stopMeter();
    const mime = this.mime || fallbackMime;
    const blob = new Blob(this.chunks, { type: mime });
    this.chunks = [];
    this.releaseMicrophone();
    this.recorder = undefined;
    this.afterTake();
    const bytes = new Uint8Array(await blob.arrayBuffer());
    send('finish_recording', { audio: bytesToBase64(bytes), mime });
  }

  // Drops whatever the take holds; a recorder stopped here hands nothing over.
  private release(): void {
    this.stopMeter();
    const recorder = this.recorder;
    if (recorder) {
      recorder.ondataavailable = null;
      recorder.onstop = null;
      if (recorder.state !== 'inactive') recorder.stop();
    }
    this.releaseMicrophone();
    this.chunks = [];
    this.recorder = undefined;
  }

  private afterTake(): void {
    this.current = this.next;
    this.next = undefined;
    if (this.current) {
      this.current.phase = 'opening';
      void this.open(this.current);
    }
  }

  private stopMeter(): void {
    clearInterval(this.timer);
    this.timer = undefined;
    this.analyser = undefined;
    const analysis = this.analysis;
    this.analysis = undefined;
    if (analysis) void analysis.close().catch(() => {});
  }

  private releaseMicrophone(): void {
    for (const track of this.stream?.getTracks() ?? []) track.stop();
    this.stream = undefined;
  }
}

function newTake(phase: Take['phase']): Take {
  return { phase, stopped: false, cancelled: false };
}

export function installRecorderListeners(): void {
  const recorder = new Recorder();
  void listen('start-recording', () => recorder.start(), 'window');
  void listen('stop-recording', () => recorder.stop(), 'window');
  void listen('cancel-recording', () => recorder.cancel(), 'window');
}
