import { describe, expect, it } from 'vitest';

import { combinedHistoryText, formatHistoryTime } from '@/settings/history/format';
import type { HistoryEntry } from '@/settings/types';

import { useTimeZone } from '../time-zone';

describe('history time', () => {
  // A zone with a half-hour offset shows that the local time is used, not UTC.
  useTimeZone('Asia/Kolkata');

  it.each([
    ['2025-03-07T03:35:02Z', '2025-03-07 09:05:02'],
    ['2025-12-31T18:29:59Z', '2025-12-31 23:59:59'],
    ['2025-12-31T18:30:00Z', '2026-01-01 00:00:00'],
    ['2025-03-07T09:05:02+05:30', '2025-03-07 09:05:02'],
    ['2025-03-07t03:35:02.999999999z', '2025-03-07 09:05:02'],
    ['2025-03-07T03:35:02.5-01:00', '2025-03-07 10:05:02'],
  ])('%s is shown as %s', (timestamp, shown) => {
    expect(formatHistoryTime(timestamp)).toBe(shown);
  });

  it.each(['yesterday', '', '2025-03-07', '2025-03-07 03:35:02Z', 'March 7, 2025 10:00', '2025-13-07T03:35:02Z'])(
    '%j is shown as stored',
    (timestamp) => {
      expect(formatHistoryTime(timestamp)).toBe(timestamp);
    },
  );
});

describe('combined history text', () => {
  const entry = (change: Partial<HistoryEntry>) =>
    ({ inputText: '', outputText: '', ...change }) as HistoryEntry;

  it('joins the sections that have text, in their order', () => {
    expect(
      combinedHistoryText(
        entry({ systemPrompt: 'Be brief.', voiceInstruction: 'shorter', inputText: 'a\nb', outputText: 'c' }),
      ),
    ).toBe(
      '── SYSTEM PROMPT ──\nBe brief.\n\n── VOICE INSTRUCTION ──\nshorter\n\n── INPUT ──\na\nb\n\n── RESULT ──\nc',
    );
    expect(combinedHistoryText(entry({ voiceInstruction: '', outputText: 'c' }))).toBe('── RESULT ──\nc');
    expect(combinedHistoryText(entry({}))).toBe('');
  });
});
