// What the native side sends an overlay window, and the tables the page draws it with.

import type { PanelSize, PillSize, Position } from '../lib/ipc';

export type { PanelSize, PillSize, Position };
export type PillKind = 'hidden' | 'textCaptured' | 'recording' | 'processing' | 'done' | 'error';

export interface PillState {
  kind: PillKind;
  promptName?: string | null;
  message?: string | null;
}

export interface ResultState {
  kind: 'hidden' | 'showing';
  promptName?: string | null;
  text?: string | null;
  remainingSeconds?: number | null;
  pinned?: boolean | null;
}

export interface OverlayPayload {
  pill: PillState;
  result: ResultState;
  pillPosition: Position;
  resultPosition: Position;
  pillSize: PillSize;
  panelSize: PanelSize;
  fontSize: number;
  activeMonitor: boolean;
}

export const initialPayload: OverlayPayload = {
  pill: { kind: 'hidden' },
  result: { kind: 'hidden' },
  pillPosition: 'bottomCenter',
  resultPosition: 'bottomRight',
  pillSize: 'small',
  panelSize: 'medium',
  fontSize: 13,
  activeMonitor: true,
};

export interface PillMetrics {
  fontSize: number;
  hPadding: number;
  vPadding: number;
  cornerRadius: number;
  recDotSize: number;
  barCount: number;
  waveformHeight: number;
  barWidth: number;
  bounceDotSize: number;
  showsWaveform: boolean;
}

function metrics(...v: [number, number, number, number, number, number, number, number, number]) {
  const [fontSize, hPadding, vPadding, cornerRadius, recDotSize, barCount, waveformHeight,
    barWidth, bounceDotSize] = v;
  return { fontSize, hPadding, vPadding, cornerRadius, recDotSize, barCount, waveformHeight,
    barWidth, bounceDotSize, showsWaveform: barCount > 0 };
}

export const pillMetrics: Readonly<Record<PillSize, PillMetrics>> = {
  basic: metrics(12, 14, 6, 8, 8, 0, 0, 0, 5),
  small: metrics(12, 14, 6, 8, 8, 15, 14, 2.5, 5),
  medium: metrics(14, 18, 10, 12, 10, 20, 22, 3, 6),
  large: metrics(16, 22, 14, 14, 12, 25, 32, 3.5, 7),
};

export const panelWidths: Readonly<Record<PanelSize, number>> = {
  small: 360,
  medium: 420,
  large: 500,
};

export interface Placement {
  alignItems: string;
  justifyContent: string;
  padding: string;
}

function placement(alignItems: string, justifyContent: string, padding: string): Placement {
  return { alignItems, justifyContent, padding };
}

const inset = '32px';
const placements: Readonly<Record<Position, Placement>> = {
  topLeft: placement('flex-start', 'flex-start', `${inset} 0 0 ${inset}`),
  topCenter: placement('flex-start', 'center', `${inset} 0 0 0`),
  topRight: placement('flex-start', 'flex-end', `${inset} ${inset} 0 0`),
  center: placement('center', 'center', '0'),
  bottomLeft: placement('flex-end', 'flex-start', `0 0 ${inset} ${inset}`),
  bottomCenter: placement('flex-end', 'center', `0 0 ${inset} 0`),
  bottomRight: placement('flex-end', 'flex-end', `0 ${inset} ${inset} 0`),
};

// The payload comes from outside: a name the tables do not know falls back to the default.
function lookup<K extends string, V>(table: Readonly<Record<K, V>>, key: unknown, fallback: K): V {
  return typeof key === 'string' && Object.hasOwn(table, key) ? table[key as K] : table[fallback];
}

export const positionStyle = (position: unknown, fallback: Position) =>
  lookup(placements, position, fallback);
export const metricsFor = (size: unknown) => lookup(pillMetrics, size, 'small');
export const panelWidthFor = (size: unknown) => lookup(panelWidths, size, 'medium');

// A level as drawn: a number from 0 to 1; anything else counts as silence.
export function levelOf(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;
}
