// Standard base64 of a recording. The bytes become characters one slice at a time: a single
// conversion call over a whole recording would exceed the engine's argument limit.

const sliceBytes = 32768;

export function bytesToBase64(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += sliceBytes) {
    text += String.fromCharCode(...bytes.subarray(i, i + sliceBytes));
  }
  return btoa(text);
}
