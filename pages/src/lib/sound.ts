// The shared audio graph of the pages that make sounds.

let context: AudioContext | undefined;

// One AudioContext for the page, made on first use.
export function audioContext(): AudioContext {
  context ??= new AudioContext();
  return context;
}
