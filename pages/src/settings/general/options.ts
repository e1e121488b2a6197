// The fixed choices and rows of the General tab.

import type { Provider } from '../../lib/ipc';
import { soundLabel, soundNames } from '../../lib/sound';
import type { AppSettings, PanelSize, PillSize, Position } from '../types';

export type Options<T extends string> = ReadonlyArray<readonly [T, string]>;

export interface ApiKeyRow {
  provider: Provider;
  title: string;
  description: string;
  placeholder: string;
}

export const apiKeyRows: readonly ApiKeyRow[] = [
  {
    provider: 'openai',
    title: 'OpenAI API Key',
    description: 'GPT models and Whisper transcription',
    placeholder: 'sk-...',
  },
  {
    provider: 'anthropic',
    title: 'Anthropic API Key',
    description: 'Claude models',
    placeholder: 'sk-ant-...',
  },
  {
    provider: 'google',
    title: 'Google Gemini API Key',
    description: 'Gemini models',
    placeholder: 'AIza...',
  },
];

// The model each key test asks: the cheapest of its provider.
export const testModels: Readonly<Partial<Record<Provider, string>>> = {
  openai: 'gpt-5.4-nano',
  anthropic: 'claude-haiku-4-5',
  google: 'gemini-2.5-flash',
};

export const positionOptions: Options<Position> = [
  ['topLeft', 'Top Left'],
  ['topCenter', 'Top Center'],
  ['topRight', 'Top Right'],
  ['center', 'Center'],
  ['bottomLeft', 'Bottom Left'],
  ['bottomCenter', 'Bottom Center'],
  ['bottomRight', 'Bottom Right'],
];

export const panelSizeOptions: Options<PanelSize> = [
  ['small', 'Small'],
  ['medium', 'Medium'],
  ['large', 'Large'],
];

export const pillSizeOptions: Options<PillSize> = [
  ['basic', 'Basic'],
  ['small', 'Small'],
  ['medium', 'Medium'],
  ['large', 'Large'],
];

export const soundOptions: Options<string> = soundNames.map((name) => [name, soundLabel(name)]);

export const soundRows: ReadonlyArray<{
  key: keyof AppSettings & `${string}Sound`;
  title: string;
  description: string;
}> = [
  { key: 'startSound', title: 'Start Sound', description: 'Plays when a workflow starts' },
  { key: 'successSound', title: 'Success Sound', description: 'Plays when a workflow completes' },
  { key: 'errorSound', title: 'Error Sound', description: 'Plays when a workflow fails' },
];
