import { Buffer } from 'node:buffer';

import { afterEach, describe, expect, it, vi } from 'vitest';

import { bytesToBase64 } from '@/overlay/base64';

afterEach(() => vi.restoreAllMocks());

describe('bytesToBase64', () => {
  it('encodes 100 KB exactly as a reference encoder, 32768 bytes per conversion', () => {
    const bytes = new Uint8Array(100 * 1024);
    let seed = 7;
    for (let i = 0; i < bytes.length; i++) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      bytes[i] = seed >>> 24;
    }
    const convert = vi.spyOn(String, 'fromCharCode');
    expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
    expect(convert.mock.calls.map((args) => args.length)).toEqual([32768, 32768, 32768, 4096]);
  });

  it.each([
    [[], ''],
    [[0xff], '/w=='],
    [[0, 0xfe], 'AP4='],
  ])('encodes %j as %j', (bytes, text) => {
    expect(bytesToBase64(new Uint8Array(bytes))).toBe(text);
  });
});
