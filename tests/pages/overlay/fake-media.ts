// The microphone and the media recorder replaced at their boundary.

import { vi } from 'vitest';

export class FakeTrack {
  stopped = false;
  stop() {
    this.stopped = true;
  }
}

export class FakeStream {
  tracks = [new FakeTrack()];
  getTracks() {
    return this.tracks;
  }
  get open() {
    return this.tracks.some((t) => !t.stopped);
  }
}

export class FakeMediaRecorder {
  static supported = new Set<string>(['audio/mp4']);
  static made: FakeMediaRecorder[] = [];
  static failWith?: Error;
  // What the recorder delivers at its stop.
  static data: BlobPart[] = [new Uint8Array([1, 2, 3])];
  static isTypeSupported(type: string) {
    return FakeMediaRecorder.supported.has(type);
  }

  state: 'inactive' | 'recording' = 'inactive';
  startArgs?: unknown[];
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;

  constructor(
    readonly stream: FakeStream,
    readonly options?: { mimeType?: string },
  ) {
    if (FakeMediaRecorder.failWith) throw FakeMediaRecorder.failWith;
    FakeMediaRecorder.made.push(this);
  }
  start(...args: unknown[]) {
    this.startArgs = args;
    this.state = 'recording';
  }
  stop() {
    this.state = 'inactive';
    // As a media recorder does: the last data piece, then the stop, each in a task of its own.
    setTimeout(() => {
      this.ondataavailable?.({ data: new Blob(FakeMediaRecorder.data) });
      setTimeout(() => this.onstop?.(), 0);
    }, 0);
  }
}

export interface PendingMic {
  resolve(): FakeStream;
  reject(error: unknown): void;
}

export interface FakeMic {
  calls: unknown[];
  streams: FakeStream[];
  enumerated: number;
  // Requests not yet answered, oldest first; with `slow` every request waits here.
  pending: PendingMic[];
  slow: boolean;
  refuseWith?: unknown;
  // Streams open at the moment of each request.
  openAtRequest: number[];
}

export function installFakeMedia(): FakeMic {
  FakeMediaRecorder.made = [];
  FakeMediaRecorder.failWith = undefined;
  FakeMediaRecorder.supported = new Set(['audio/mp4']);
  FakeMediaRecorder.data = [new Uint8Array([1, 2, 3])];
  const mic: FakeMic = {
    calls: [],
    streams: [],
    enumerated: 0,
    pending: [],
    slow: false,
    openAtRequest: [],
  };
  const grant = () => {
    const stream = new FakeStream();
    mic.streams.push(stream);
    return stream;
  };
  const getUserMedia = (constraints: unknown) => {
    mic.calls.push(constraints);
    mic.openAtRequest.push(mic.streams.filter((s) => s.open).length);
    if (mic.refuseWith !== undefined) return Promise.reject(mic.refuseWith);
    if (!mic.slow) return Promise.resolve(grant());
    return new Promise((resolve, reject) => {
      mic.pending.push({
        resolve: () => {
          const stream = grant();
          resolve(stream);
          return stream;
        },
        reject,
      });
    });
  };
  const enumerateDevices = () => {
    mic.enumerated++;
    return Promise.resolve([]);
  };
  vi.stubGlobal('MediaRecorder', FakeMediaRecorder);
  Object.defineProperty(navigator, 'mediaDevices', {
    value: { getUserMedia, enumerateDevices },
    configurable: true,
  });
  return mic;
}
