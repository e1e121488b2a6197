// The program's sounds, synthesized from oscillator tones with short gain envelopes: no
// audio files are shipped.

export const soundNames = [
  'none', 'basso', 'bell', 'blow', 'bottle', 'bubble', 'chime', 'chirp', 'click', 'drop',
  'frog', 'funk', 'glass', 'hero', 'knock', 'marimba', 'morse', 'ping', 'pluck', 'pop',
  'purr', 'sosumi', 'submarine', 'tink', 'whistle',
] as const;

export type Sound = (typeof soundNames)[number];

export function soundLabel(name: string): string {
  if (name === 'none') return 'None';
  return name.charAt(0).toUpperCase() + name.slice(1);
}

export interface Tone {
  frequency: number;
  start: number;
  duration: number;
  wave: OscillatorType;
  peak: number;
}

function tone(frequency: number, start: number, duration: number, wave: OscillatorType = 'sine',
  peak = 0.22): Tone {
  return { frequency, start, duration, wave, peak };
}

export const soundTones: Readonly<Record<Exclude<Sound, 'none'>, readonly Tone[]>> = {
  basso: [tone(160, 0, 0.32, 'sawtooth', 0.3)],
  bell: [tone(1318, 0, 0.4), tone(2637, 0, 0.15, 'sine', 0.07)],
  blow: [tone(500, 0, 0.22, 'triangle')],
  bottle: [tone(920, 0, 0.2)],
  bubble: [tone(420, 0, 0.06, 'sine', 0.25), tone(840, 0.05, 0.09, 'sine', 0.2)],
  chime: [tone(1046, 0, 0.22), tone(1568, 0.09, 0.3, 'sine', 0.16)],
  chirp: [tone(1800, 0, 0.05, 'sine', 0.18), tone(2300, 0.06, 0.06, 'sine', 0.16)],
  click: [tone(1100, 0, 0.03, 'square', 0.12)],
  drop: [tone(880, 0, 0.06), tone(494, 0.07, 0.14)],
  frog: [tone(220, 0, 0.06, 'square'), tone(180, 0.07, 0.1, 'square')],
  funk: [tone(300, 0, 0.1, 'square', 0.2), tone(200, 0.1, 0.16, 'square', 0.2)],
  glass: [tone(1318, 0, 0.18), tone(1760, 0.05, 0.22, 'sine', 0.18)],
  hero: [tone(523, 0, 0.12, 'triangle'), tone(784, 0.1, 0.12, 'triangle'),
    tone(1046, 0.2, 0.22, 'triangle')],
  knock: [tone(150, 0, 0.07, 'sine', 0.4), tone(150, 0.13, 0.07, 'sine', 0.4)],
  marimba: [tone(523, 0, 0.1, 'triangle', 0.28), tone(784, 0.09, 0.14, 'triangle')],
  morse: [tone(700, 0, 0.07, 'square', 0.18), tone(700, 0.12, 0.07, 'square', 0.18)],
  ping: [tone(880, 0, 0.18)],
  pluck: [tone(392, 0, 0.16, 'triangle', 0.28)],
  pop: [tone(620, 0, 0.08)],
  purr: [tone(200, 0, 0.18, 'sawtooth', 0.14), tone(240, 0.12, 0.18, 'sawtooth', 0.14)],
  sosumi: [tone(880, 0, 0.1), tone(660, 0.1, 0.16)],
  submarine: [tone(180, 0, 0.4, 'sine', 0.35)],
  tink: [tone(1500, 0, 0.1)],
  whistle: [tone(1175, 0, 0.09, 'sine', 0.2), tone(1568, 0.08, 0.16, 'sine', 0.18)],
};

// Exponential ramps can neither start from nor reach zero.
const silent = 0.0001;
const attack = 0.008;
const tail = 0.02;

let shared: AudioContext | undefined;

// Starts the named sound and returns at once; its tones end by themselves.
export function synthesizeSound(name: string): void {
  if (name === 'none') return;
  shared ??= new AudioContext();
  const context = shared;
  if (context.state === 'suspended') void context.resume().catch(() => {});
  const tones = Object.hasOwn(soundTones, name)
    ? soundTones[name as keyof typeof soundTones]
    : [];
  const now = context.currentTime;
  for (const t of tones) playTone(context, now, t);
}

function playTone(context: AudioContext, now: number, t: Tone): void {
  const oscillator = context.createOscillator();
  const gain = context.createGain();
  oscillator.type = t.wave;
  oscillator.frequency.value = t.frequency;
  const s = now + t.start;
  gain.gain.setValueAtTime(silent, s);
  gain.gain.exponentialRampToValueAtTime(t.peak, s + attack);
  gain.gain.exponentialRampToValueAtTime(silent, s + t.duration);
  oscillator.connect(gain);
  gain.connect(context.destination);
  oscillator.start(s);
  oscillator.stop(s + t.duration + tail);
}
