// The page forms of the native records the settings page reads and edits.

import type { PanelSize, PillSize, Position, Provider } from '../lib/ipc';

export type { PanelSize, PillSize, Position, Provider };
export type InputMode = 'text' | 'voice' | 'textVoice' | 'smartVoice';
export type OutputMode = 'paste' | 'overlay' | 'clipboard';

export interface HotkeyCombo {
  keyCode: number;
  modifiers: number;
}

export interface Prompt {
  id: string;
  name: string;
  systemPrompt: string;
  provider: Provider;
  model: string;
  hotkey?: HotkeyCombo | null;
  voiceStartHotkey?: HotkeyCombo | null;
  voiceStopHotkey?: HotkeyCombo | null;
  inputMode: InputMode;
  outputMode: OutputMode;
  isActive: boolean;
  isDefault: boolean;
  voiceSystemPrompt?: string | null;
  pasteLineByLine?: boolean | null;
}

export interface HistoryEntry {
  id: string;
  timestamp: string;
  promptId: string;
  inputText: string;
  outputText: string;
  provider: Provider;
  model: string;
  isError: boolean;
  errorMessage?: string;
  inputMode?: InputMode;
  outputMode?: OutputMode;
  systemPrompt?: string;
  voiceInstruction?: string;
}

export interface AppSettings {
  soundEffectsEnabled: boolean;
  historyEnabled: boolean;
  ollamaBaseURL: string;
  overlayDuration: number;
  overlaySize: PanelSize;
  recordingDuckPercent: number;
  overlayFontSize: number;
  resultPanelPosition: Position;
  statusPillPosition: Position;
  maxHistoryItems: number;
  pillSize: PillSize;
  holdToRecordDebounce: number;
  startSound: string;
  successSound: string;
  errorSound: string;
  launchAtLoginEnabled: boolean;
}
