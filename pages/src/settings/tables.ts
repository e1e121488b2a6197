// Labels and colours that several tabs of the settings page share.

import type { InputMode, OutputMode, Provider } from './types';

export type TabId = 'prompts' | 'general' | 'examples' | 'history';

export const sidebarTabs: ReadonlyArray<{ id: TabId; label: string; icon: string }> = [
  { id: 'prompts', label: 'Prompts', icon: 'M4 6h16M4 12h16M4 18h10' },
  {
    id: 'general',
    label: 'General',
    icon: 'M12 8a4 4 0 100 8 4 4 0 000-8zM2 12h3M19 12h3M12 2v3M12 19v3',
  },
  { id: 'examples', label: 'Examples', icon: 'M4 5h16M4 12h16M4 19h16' },
  { id: 'history', label: 'History', icon: 'M12 7v5l3 2M3 12a9 9 0 1018 0 9 9 0 00-18 0z' },
];

export const inputModeLabels: Readonly<Record<InputMode, string>> = {
  text: 'Text',
  voice: 'Voice',
  textVoice: 'Text + Voice',
  smartVoice: 'Smart Voice',
};

export const outputModeLabels: Readonly<Record<OutputMode, string>> = {
  paste: 'Paste',
  overlay: 'Overlay',
  clipboard: 'Clipboard',
};

export const providerLabels: Readonly<Record<Provider, string>> = {
  openai: 'OpenAI',
  anthropic: 'Anthropic',
  google: 'Google',
  ollama: 'Ollama',
};

export const modeColors: Readonly<Record<InputMode | OutputMode, string>> = {
  text: 'var(--mode-text)',
  voice: 'var(--mode-voice)',
  textVoice: 'var(--mode-textvoice)',
  smartVoice: 'var(--mode-smartvoice)',
  paste: 'var(--mode-paste)',
  overlay: 'var(--mode-overlay)',
  clipboard: 'var(--mode-clipboard)',
};
