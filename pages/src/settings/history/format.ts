// The texts the history tab derives from an entry.

import type { HistoryEntry } from '../types';

// RFC 3339 date-time; the engine's fraction may be longer than a Date reads, so it is cut to
// milliseconds first.
const rfc3339 = /^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d+))?(Z|[+-]\d\d:\d\d)$/i;

const two = (n: number) => String(n).padStart(2, '0');

// Local time as "2025-03-07 09:05:02"; a text that is not a date is shown as it is.
export function formatHistoryTime(timestamp: string): string {
  const m = rfc3339.exec(timestamp);
  const date = m ? new Date(`${m[1]}.${(m[2] ?? '').padEnd(3, '0').slice(0, 3)}${m[3]}`.toUpperCase()) : null;
  if (!date || Number.isNaN(date.getTime())) return timestamp;
  return (
    `${String(date.getFullYear()).padStart(4, '0')}-${two(date.getMonth() + 1)}-${two(date.getDate())} ` +
    `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`
  );
}

// Everything that went into a run and what came out, as one text to read or copy.
export function combinedHistoryText(entry: HistoryEntry): string {
  const sections: Array<[string, string | undefined]> = [
    ['SYSTEM PROMPT', entry.systemPrompt],
    ['VOICE INSTRUCTION', entry.voiceInstruction],
    ['INPUT', entry.inputText],
    ['RESULT', entry.outputText],
  ];
  return sections
    .filter(([, text]) => text)
    .map(([title, text]) => `── ${title} ──\n${text}`)
    .join('\n\n');
}
