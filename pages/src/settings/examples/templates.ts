// The gallery of prompt templates. They live only in the page; adding one makes an inactive
// prompt without keys that the user then adjusts.

import type { InputMode, OutputMode, Prompt, Provider } from '../types';

export interface PromptTemplate {
  name: string;
  systemPrompt: string;
  inputMode: InputMode;
  outputMode: OutputMode;
  provider: Provider;
  model: string;
  voiceSystemPrompt: string | null;
}

const mini = 'gpt-5.4-mini';
const sonnet = 'claude-sonnet-4-6';
const cleanUp = 'Clean up the following transcribed speech';
const quickNote = `${cleanUp}. Fix grammar, remove filler words, format as clear text.`;
const instruction =
  '{instruction}\n\nApply the above instruction to transform the provided text. Return only the transformed result.';
const translate = (language: string, rest = 'Return only the translation.') =>
  `Translate the following text to ${language}. ${rest}`;

type Row = [string, InputMode, OutputMode, Provider, string, string];

const rows: Row[] = [
  ['Fix Grammar', 'text', 'paste', 'openai', mini, 'Fix the grammar and spelling of the following text. Return only the corrected text, nothing else.'],
  ['Translate to English', 'text', 'overlay', 'openai', mini, translate('English')],
  ['Translate to Spanish', 'text', 'overlay', 'openai', mini, translate('Spanish')],
  ['Translate to Ukrainian', 'text', 'overlay', 'anthropic', sonnet, translate('Ukrainian', 'Provide a brief explanation of any nuances.')],
  ['Translate to Chinese', 'text', 'overlay', 'openai', mini, translate('Simplified Chinese')],
  ['Summarize', 'text', 'overlay', 'openai', mini, 'Summarize the following text in 2-3 concise sentences.'],
  ['Explain Simply', 'text', 'overlay', 'anthropic', sonnet, 'Explain the following text in simple terms, as if to a 10-year-old.'],
  ['Make Professional', 'text', 'paste', 'openai', mini, 'Rewrite the following text in a professional, formal tone. Return only the rewritten text.'],
  ['Make Casual', 'text', 'paste', 'openai', mini, 'Rewrite the following text in a casual, friendly tone. Return only the rewritten text.'],
  ['Expand Text', 'text', 'paste', 'anthropic', sonnet, 'Expand the following text with more detail and context. Keep the same style and tone.'],
  ['Shorten Text', 'text', 'paste', 'openai', mini, 'Shorten the following text while keeping the key points. Return only the shortened text.'],
  ['Fix Code', 'text', 'paste', 'openai', 'gpt-5.6-terra', 'Fix any bugs in the following code. Return only the corrected code.'],
  ['Explain Code', 'text', 'overlay', 'anthropic', sonnet, 'Explain what the following code does in plain English.'],
  ['Write Email Reply', 'text', 'paste', 'openai', mini, 'Write a professional email reply to the following message.'],
  ['Voice: Meeting Notes', 'voice', 'paste', 'openai', mini, `${cleanUp} into organized meeting notes with bullet points.`],
  ['Voice: Quick Note', 'voice', 'paste', 'openai', mini, quickNote],
  ['Voice Command', 'textVoice', 'paste', 'openai', mini, instruction],
  ['Smart Voice', 'smartVoice', 'paste', 'openai', mini, instruction],
];

export const promptTemplates: readonly PromptTemplate[] = rows.map(
  ([name, inputMode, outputMode, provider, model, systemPrompt]) => ({
    name,
    systemPrompt,
    inputMode,
    outputMode,
    provider,
    model,
    voiceSystemPrompt: inputMode === 'smartVoice' ? quickNote : null,
  }),
);

// The prompt a template adds, its keys in the order the native side lists them.
export function promptFromTemplate(t: PromptTemplate, id: string): Prompt {
  return {
    id,
    name: t.name,
    systemPrompt: t.systemPrompt,
    provider: t.provider,
    model: t.model,
    hotkey: null,
    voiceStartHotkey: null,
    voiceStopHotkey: null,
    inputMode: t.inputMode,
    outputMode: t.outputMode,
    isActive: false,
    isDefault: false,
    voiceSystemPrompt: t.voiceSystemPrompt,
    pasteLineByLine: null,
  };
}
