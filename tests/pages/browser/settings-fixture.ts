// The native side's answers for a settings window: two prompts, every member set.

import type { Reply } from './bridge';

export const settings = {
  soundEffectsEnabled: true,
  historyEnabled: true,
  ollamaBaseURL: 'http://127.0.0.1:11434',
  overlayDuration: 8,
  overlaySize: 'medium',
  recordingDuckPercent: 30,
  overlayFontSize: 13,
  resultPanelPosition: 'bottomRight',
  statusPillPosition: 'bottomCenter',
  maxHistoryItems: 50,
  pillSize: 'small',
  holdToRecordDebounce: 0.3,
  startSound: 'pop',
  successSound: 'glass',
  errorSound: 'basso',
  launchAtLoginEnabled: true,
};

export const grammar = {
  id: 'p-grammar',
  name: 'Fix Grammar',
  systemPrompt: 'Fix the grammar of the text.',
  provider: 'anthropic',
  model: 'claude-sonnet-5',
  hotkey: { keyCode: 5, modifiers: 0x40000 | 0x20000 },
  voiceStartHotkey: null,
  voiceStopHotkey: null,
  inputMode: 'text',
  outputMode: 'paste',
  isActive: true,
  isDefault: true,
  voiceSystemPrompt: null,
  pasteLineByLine: null,
};

export const dictate = {
  ...grammar,
  id: 'p-dictate',
  name: 'Dictate',
  systemPrompt: 'Clean up the speech.',
  provider: 'openai',
  model: 'gpt-5.5',
  hotkey: { keyCode: 61, modifiers: 0 },
  inputMode: 'voice',
  outputMode: 'overlay',
  isDefault: false,
};

// Oldest first, as the native side keeps it.
export const history = [
  {
    id: 'h-1',
    timestamp: '2026-12-14T18:05:00Z',
    promptId: 'p-dictate',
    inputText: '',
    outputText: '',
    provider: 'openai',
    model: 'gpt-5.5',
    isError: true,
    errorMessage: 'No API key for OpenAI',
  },
  {
    id: 'h-2',
    timestamp: '2026-12-15T09:30:00Z',
    promptId: 'p-grammar',
    inputText: 'their going home',
    outputText: "They're going home.",
    provider: 'anthropic',
    model: 'claude-sonnet-5',
    isError: false,
  },
];

export function settingsReplies(change: Record<string, Reply | Reply[]> = {}) {
  return {
    get_settings: { value: settings },
    get_prompts: { value: [grammar, dictate] },
    get_history: { value: history },
    get_system_info: {
      value: {
        version: '0.2.0',
        bundleId: 'com.tarnix.app',
        dataDir: '/home/user/.local/share/com.tarnix.app',
        promptsCount: 2,
        historyCount: 2,
      },
    },
    check_for_update: { value: null },
    // On this desktop the accessibility permission is always there.
    check_permissions: { value: { accessibility: true, microphone: false } },
    has_api_key: [{ value: true }, { value: false }, { value: false }],
    ...change,
  };
}
