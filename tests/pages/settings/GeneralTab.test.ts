import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { createStores, storesKey, type Stores } from '@/settings/context';
import GeneralTab from '@/settings/GeneralTab.svelte';
import type { AppSettings, Prompt } from '@/settings/types';

import { type FakeShell, installShell } from '../fake-shell';
import { FakeAudioContext, installFakeAudio } from '../lib/fake-audio';
import { FakeStream } from '../overlay/fake-media';

const defaults: AppSettings = {
  soundEffectsEnabled: true,
  historyEnabled: true,
  ollamaBaseURL: 'http://127.0.0.1:11434',
  overlayDuration: 10,
  overlaySize: 'medium',
  recordingDuckPercent: 100,
  overlayFontSize: 13,
  resultPanelPosition: 'bottomRight',
  statusPillPosition: 'bottomCenter',
  maxHistoryItems: 100,
  pillSize: 'small',
  holdToRecordDebounce: 0.15,
  startSound: 'pop',
  successSound: 'glass',
  errorSound: 'basso',
  launchAtLoginEnabled: true,
};

const info = {
  version: '0.2.0',
  bundleId: 'com.tarnix.app',
  dataDir: '/home/u/.local/share/tarnix',
  promptsCount: 6,
  historyCount: 2,
};

const prompt = (id: string) => ({ id, name: id }) as unknown as Prompt;

type Reply = unknown | ((args: Record<string, unknown>) => unknown);

let shell: FakeShell;
let stores: Stores;
let replies: Record<string, Reply>;

// Each command answers from the table; a function answers per call, a thrown value fails it.
function answerFromTable() {
  shell.invoke.mockImplementation(async (command: string, args: Record<string, unknown>) => {
    const reply = replies[command];
    return typeof reply === 'function' ? reply(args) : (reply ?? null);
  });
}

// Replies that the test gives by hand.
function manualReplies() {
  const waiting: Array<{ command: string; answer: (v: unknown) => void }> = [];
  shell.invoke.mockImplementation(
    (command: string) => new Promise((answer) => waiting.push({ command, answer })),
  );
  return async (command: string, value: unknown = null) => {
    await vi.waitFor(() => expect(waiting.map((w) => w.command)).toContain(command));
    waiting.splice(waiting.findIndex((w) => w.command === command), 1)[0]!.answer(value);
  };
}

async function mountTab(settings: Partial<AppSettings> | null = {}) {
  stores = createStores();
  stores.settings.value = settings && { ...defaults, ...settings };
  stores.prompts.value = [prompt('a'), prompt('b')];
  const view = render(GeneralTab, { context: new Map([[storesKey, stores]]) });
  await vi.waitFor(() => expect(sentNames()).toContain('check_permissions'));
  return view;
}

const sentNames = () => shell.sent().map((line) => line.split(' ')[0]);
const settled = () => new Promise((r) => setTimeout(r));
const button = (name: string | RegExp, scope: HTMLElement = document.body) =>
  within(scope).getByRole<HTMLButtonElement>('button', { name });
const field = (label: string) => screen.getAllByLabelText<HTMLInputElement>(label)[0]!;
const keyRow = (title: string) => field(title).closest<HTMLElement>('.key-row')!;
const lastSettings = () => {
  const line = shell.sent().filter((s) => s.startsWith('update_settings ')).at(-1)!;
  return JSON.parse(line.slice('update_settings '.length)).settings;
};

const confirmWith = (answer: boolean) => {
  const question = vi.fn().mockReturnValue(answer);
  vi.stubGlobal('confirm', question);
  return question;
};

beforeEach(() => {
  shell = installShell('settings');
  replies = {
    get_api_key: ({ provider }: Record<string, unknown>) => (provider === 'openai' ? 'sk-old' : null),
    get_system_info: info,
    check_permissions: { accessibility: true, microphone: false },
  };
  answerFromTable();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('start', () => {
  it('reads the keys one by one, then the system information, then polls every 2 s', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const view = await mountTab();
    expect(shell.sent()).toEqual([
      'get_api_key {"provider":"openai"}',
      'get_api_key {"provider":"anthropic"}',
      'get_api_key {"provider":"google"}',
      'get_system_info {}',
      'check_permissions {}',
    ]);
    vi.advanceTimersByTime(4000);
    expect(sentNames().filter((n) => n === 'check_permissions')).toHaveLength(3);
    view.unmount();
    vi.advanceTimersByTime(10000);
    expect(sentNames().filter((n) => n === 'check_permissions')).toHaveLength(3);
  });

  it('never starts polling when left before the keys are read', async () => {
    stores = createStores();
    stores.settings.value = defaults;
    const answer = manualReplies();
    const view = render(GeneralTab, { context: new Map([[storesKey, stores]]) });
    await answer('get_api_key', 'k');
    await vi.waitFor(() => expect(shell.sent()).toHaveLength(2));
    view.unmount();
    await answer('get_api_key');
    await settled();
    expect(sentNames()).toEqual(['get_api_key', 'get_api_key']);
  });

  it('draws nothing while the settings are not there', async () => {
    await mountTab(null);
    expect(document.body.textContent?.trim()).toBe('');
  });

  it('shows the sections and the rows in order with their texts', async () => {
    await mountTab();
    expect([...document.querySelectorAll('.section-title')].map((e) => e.textContent)).toEqual([
      'API Keys',
      'Permissions',
      'Startup',
      'Audio',
      'Status Pill',
      'Result Panel',
      'Data',
      'System Info',
      'Diagnose',
    ]);
    const titles = [...document.querySelectorAll('.row-title')].map((e) => e.textContent);
    expect(titles).toEqual([
      'OpenAI API Key',
      'Anthropic API Key',
      'Google Gemini API Key',
      'Accessibility',
      'Microphone',
      'Launch at Login',
      'Sound Effects',
      'Start Sound',
      'Success Sound',
      'Error Sound',
      'Background Audio While Recording',
      'Hold-to-Record Delay',
      'Position',
      'Pill Size',
      'Preview',
      'Auto-dismiss Duration',
      'Size',
      'Font Size',
      'Position',
      'Preview',
      'History',
      'Max History Items',
      'Force Refresh Prompts',
    ]);
    expect(field('Start Sound').value).toBe('pop');
    expect(field('Error Sound').value).toBe('basso');
    expect(within(field('Start Sound')).getAllByRole('option')).toHaveLength(25);
    expect(field('Size').textContent).toBe('SmallMediumLarge');
    expect(field('Size').value).toBe('medium');
    expect(within(field('Position')).getAllByRole('option').map((o) => o.textContent)).toEqual([
      'Top Left',
      'Top Center',
      'Top Right',
      'Center',
      'Bottom Left',
      'Bottom Center',
      'Bottom Right',
    ]);
    expect(field('Position').value).toBe('bottomCenter');
    expect(field('Hold-to-Record Delay').value).toBe('150');
    expect(field('Background Audio While Recording').nextElementSibling?.textContent).toBe('100%');
    expect(button('Small').classList.contains('active')).toBe(true);
    expect(button('Large').classList.contains('active')).toBe(false);
  });
});

describe('API keys', () => {
  it('shows each stored key masked with its placeholder, and reveals it with the eye', async () => {
    await mountTab();
    const openai = field('OpenAI API Key');
    expect([openai.value, openai.type, openai.placeholder]).toEqual(['sk-old', 'password', 'sk-...']);
    expect(field('Anthropic API Key').placeholder).toBe('sk-ant-...');
    expect(field('Google Gemini API Key').placeholder).toBe('AIza...');
    expect(field('Google Gemini API Key').value).toBe('');
    const eye = button('Show key', keyRow('OpenAI API Key'));
    await fireEvent.click(eye);
    expect(openai.type).toBe('text');
    expect(eye.title).toBe('Hide key');
    expect(eye.getAttribute('aria-label')).toBe('Hide key');
  });

  it('saves the trimmed key, then rebuilds the clients', async () => {
    await mountTab();
    const row = keyRow('Anthropic API Key');
    expect(button('Save', row).disabled).toBe(true);
    await fireEvent.input(field('Anthropic API Key'), { target: { value: '  sk-ant-new \n' } });
    await fireEvent.click(button('Save', row));
    await settled();
    expect(shell.sent().slice(-2)).toEqual([
      'save_api_key {"provider":"anthropic","key":"sk-ant-new"}',
      'reinitialize_ai {}',
    ]);
    expect(field('Anthropic API Key').value).toBe('sk-ant-new');
    expect(button('Save', row).disabled).toBe(true);
    expect(button('Test', row).disabled).toBe(false);
  });

  it('clears the stored key when the field is emptied, also with Enter', async () => {
    await mountTab();
    await fireEvent.input(field('OpenAI API Key'), { target: { value: '   ' } });
    await fireEvent.keyDown(field('OpenAI API Key'), { key: 'Enter' });
    await settled();
    expect(shell.sent().slice(-2)).toEqual(['clear_api_key {"provider":"openai"}', 'reinitialize_ai {}']);
    expect(button('Test', keyRow('OpenAI API Key')).disabled).toBe(true);
  });

  it('leaves Save off and Enter idle when only surrounding blanks differ', async () => {
    await mountTab();
    const before = shell.sent().length;
    await fireEvent.input(field('OpenAI API Key'), { target: { value: ' sk-old\t' } });
    expect(button('Save', keyRow('OpenAI API Key')).disabled).toBe(true);
    await fireEvent.keyDown(field('OpenAI API Key'), { key: 'Enter' });
    await settled();
    expect(shell.sent()).toHaveLength(before);
  });

  it('keeps a refused key in its field, marked, with why, until a save goes through', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const refused = 'Could not save the API key: writing /h/credentials.json.tmp (Read-only file system)';
    replies.save_api_key = () => Promise.reject(refused);
    await mountTab();
    await fireEvent.input(field('OpenAI API Key'), { target: { value: 'sk-new' } });
    await fireEvent.click(button('Save', keyRow('OpenAI API Key')));
    await settled();
    expect(log).toHaveBeenCalledWith('saveApiKey failed', refused);
    expect(within(keyRow('OpenAI API Key')).getByRole('alert').textContent).toBe(refused);
    expect(field('OpenAI API Key').value).toBe('sk-new');
    expect(field('OpenAI API Key').getAttribute('aria-invalid')).toBe('true');
    expect(sentNames()).not.toContain('reinitialize_ai');
    expect(button('Save', keyRow('OpenAI API Key')).disabled).toBe(false);
    expect(button('Test', keyRow('OpenAI API Key')).disabled).toBe(false);
    replies.save_api_key = null;
    await fireEvent.click(button('Save', keyRow('OpenAI API Key')));
    await settled();
    expect(within(keyRow('OpenAI API Key')).queryByRole('alert')).toBeNull();
    expect(field('OpenAI API Key').getAttribute('aria-invalid')).toBe('false');
  });

  it('starts a row empty when its key cannot be read', async () => {
    replies.get_api_key = () => Promise.reject('bad provider');
    await mountTab();
    const row = keyRow('OpenAI API Key');
    expect(field('OpenAI API Key').value).toBe('');
    expect(button('Save', row).disabled).toBe(true);
    expect(button('Test', row).disabled).toBe(true);
  });

  it('tests one provider at a time against its model and shows the first 30 characters', async () => {
    await mountTab();
    replies.get_api_key = 'k';
    const answer = manualReplies();
    const row = keyRow('OpenAI API Key');
    await fireEvent.click(button('Test', row));
    expect(shell.sent().at(-1)).toBe('test_provider {"provider":"openai","model":"gpt-5.4-nano"}');
    expect(button('Testing…', row).disabled).toBe(true);
    await answer('test_provider', 'OK, and a reply much longer than thirty characters');
    await vi.waitFor(() => expect(button('Test', row).disabled).toBe(false));
    expect(row.querySelector('.key-result')?.textContent).toBe('OK — OK, and a reply much longer th');
    expect(row.querySelector('.dot.ok')).not.toBeNull();
  });

  it.each([
    ['a failure text', 'No API key configured', 'No API key configured'],
    ['an object with a message', { message: 'boom' }, 'boom'],
    ['anything else', 42, '42'],
  ])('shows a failed test with %s', async (_, failure, shown) => {
    await mountTab();
    replies.test_provider = () => Promise.reject(failure);
    await fireEvent.click(button('Test', keyRow('OpenAI API Key')));
    await settled();
    const result = keyRow('OpenAI API Key').querySelector('.key-result');
    expect(result?.textContent).toBe(shown);
    expect(result?.querySelector('.dot:not(.ok)')).not.toBeNull();
  });

  it('disables every test button while one test runs', async () => {
    replies.get_api_key = 'k';
    await mountTab();
    manualReplies();
    await fireEvent.click(button('Test', keyRow('Google Gemini API Key')));
    expect(shell.sent().at(-1)).toBe(
      'test_provider {"provider":"google","model":"gemini-2.5-flash"}',
    );
    expect(button('Test', keyRow('OpenAI API Key')).disabled).toBe(true);
    expect(button('Test', keyRow('Anthropic API Key')).disabled).toBe(true);
  });

  it('removes the test result when the key is saved again', async () => {
    await mountTab();
    replies.test_provider = 'OK';
    const row = keyRow('OpenAI API Key');
    await fireEvent.click(button('Test', row));
    await settled();
    expect(row.querySelector('.key-result')?.textContent).toBe('OK — OK');
    await fireEvent.input(field('OpenAI API Key'), { target: { value: 'sk-2' } });
    await fireEvent.click(button('Save', row));
    await settled();
    expect(row.querySelector('.key-result')).toBeNull();
  });
});

describe('permissions', () => {
  const grantedIn = (title: string) =>
    screen.getByText(title).closest('.row')!.querySelector('.granted')?.textContent;

  it('show the polled states and open the accessibility settings', async () => {
    replies.check_permissions = { accessibility: false, microphone: true };
    await mountTab();
    await vi.waitFor(() => expect(grantedIn('Microphone')).toBe('Granted'));
    await fireEvent.click(button('Open Settings'));
    expect(shell.sent().at(-1)).toBe('open_accessibility_settings {}');
  });

  it('request the microphone: granted stops the stream, refused opens its settings', async () => {
    const stream = new FakeStream();
    const getUserMedia = vi.fn().mockResolvedValueOnce(stream).mockRejectedValueOnce(new Error('no'));
    Object.defineProperty(navigator, 'mediaDevices', { value: { getUserMedia }, configurable: true });
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    await mountTab();
    await vi.waitFor(() => expect(grantedIn('Accessibility')).toBe('Granted'));

    await fireEvent.click(button('Request'));
    await vi.waitFor(() => expect(grantedIn('Microphone')).toBe('Granted'));
    expect(getUserMedia).toHaveBeenCalledWith({ audio: true });
    expect(stream.open).toBe(false);
    expect(sentNames()).not.toContain('open_microphone_settings');

    // The next poll replaces the flag with the native answer.
    vi.advanceTimersByTime(2000);
    await vi.waitFor(() => expect(grantedIn('Microphone')).toBeUndefined());
    await fireEvent.click(button('Request'));
    await vi.waitFor(() => expect(shell.sent().at(-1)).toBe('open_microphone_settings {}'));
    expect(button('Request')).toBeTruthy();
  });

  it('keep their states when a poll fails', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    await mountTab();
    await vi.waitFor(() => expect(grantedIn('Accessibility')).toBe('Granted'));
    replies.check_permissions = () => Promise.reject('gone');
    vi.advanceTimersByTime(2000);
    await settled();
    expect(grantedIn('Accessibility')).toBe('Granted');
  });
});

describe('settings', () => {
  const typeNumber = (label: string, text: string) => {
    const input = field(label);
    input.value = text;
    return fireEvent.change(input);
  };
  const choose = (label: string, value: string) =>
    fireEvent.change(field(label), { target: { value } });
  const toggle = (label: string) => fireEvent.click(field(label));

  it('send the whole merged object', async () => {
    await mountTab();
    await toggle('Launch at Login');
    expect(shell.sent().at(-1)).toBe(
      'update_settings {"settings":{"soundEffectsEnabled":true,"historyEnabled":true,' +
        '"ollamaBaseURL":"http://127.0.0.1:11434","overlayDuration":10,"overlaySize":"medium",' +
        '"recordingDuckPercent":100,"overlayFontSize":13,"resultPanelPosition":"bottomRight",' +
        '"statusPillPosition":"bottomCenter","maxHistoryItems":100,"pillSize":"small",' +
        '"holdToRecordDebounce":0.15,"startSound":"pop","successSound":"glass",' +
        '"errorSound":"basso","launchAtLoginEnabled":false}}',
    );
  });

  it.each<[string, () => Promise<unknown>, Partial<AppSettings>]>([
    ['sound effects', () => toggle('Sound Effects'), { soundEffectsEnabled: false }],
    ['history', () => toggle('History'), { historyEnabled: false }],
    ['start sound', () => choose('Start Sound', 'hero'), { startSound: 'hero' }],
    ['success sound', () => choose('Success Sound', 'none'), { successSound: 'none' }],
    ['error sound', () => choose('Error Sound', 'funk'), { errorSound: 'funk' }],
    ['pill position', () => choose('Position', 'topLeft'), { statusPillPosition: 'topLeft' }],
    ['pill size', () => fireEvent.click(button('Basic')), { pillSize: 'basic' }],
    ['panel size', () => choose('Size', 'large'), { overlaySize: 'large' }],
    ['duration as typed', () => typeNumber('Auto-dismiss Duration', '2.5'), { overlayDuration: 2.5 }],
    ['font size rounded', () => typeNumber('Font Size', '14.6'), { overlayFontSize: 15 }],
    ['max history rounded', () => typeNumber('Max History Items', '7.4'), { maxHistoryItems: 7 }],
    ['hold delay clamped', () => typeNumber('Hold-to-Record Delay', '1500'), { holdToRecordDebounce: 1 }],
    ['hold delay rounded', () => typeNumber('Hold-to-Record Delay', '12.6'), { holdToRecordDebounce: 0.013 }],
    ['hold delay below 0', () => typeNumber('Hold-to-Record Delay', '-40'), { holdToRecordDebounce: 0 }],
    [
      'duck slider',
      () => fireEvent.input(field('Background Audio While Recording'), { target: { value: '35' } }),
      { recordingDuckPercent: 35 },
    ],
  ])('change: %s', async (_, act, change) => {
    await mountTab();
    await act();
    expect(lastSettings()).toEqual({ ...defaults, ...change });
  });

  it('follow the settings the native side sends back', async () => {
    await mountTab();
    stores.settings.value = {
      ...defaults,
      pillSize: 'large',
      recordingDuckPercent: 40,
      errorSound: 'none',
      launchAtLoginEnabled: false,
      holdToRecordDebounce: 0.3,
    };
    flushSync();
    expect(button('Large').classList.contains('active')).toBe(true);
    expect(button('Small').classList.contains('active')).toBe(false);
    expect(field('Background Audio While Recording').nextElementSibling?.textContent).toBe('40%');
    expect(field('Error Sound').value).toBe('none');
    expect(field('Launch at Login').checked).toBe(false);
    expect(field('Hold-to-Record Delay').value).toBe('300');
  });

  it('change the result panel position through its own select', async () => {
    await mountTab();
    const panel = screen.getAllByLabelText<HTMLSelectElement>('Position')[1]!;
    await fireEvent.change(panel, { target: { value: 'center' } });
    expect(lastSettings().resultPanelPosition).toBe('center');
  });

  it('send a number field on its committed change and then show what was stored', async () => {
    await mountTab({ holdToRecordDebounce: 1 });
    expect(field('Hold-to-Record Delay').value).toBe('1000');
    // Keystrokes alone send nothing: only the committed change does.
    await fireEvent.input(field('Hold-to-Record Delay'), { target: { value: '15' } });
    expect(sentNames()).not.toContain('update_settings');
    await typeNumber('Hold-to-Record Delay', '1500');
    flushSync();
    expect(field('Hold-to-Record Delay').value).toBe('1000');
    expect(lastSettings().holdToRecordDebounce).toBe(1);
  });

  it.each([
    ['Auto-dismiss Duration', '10'],
    ['Font Size', '13'],
    ['Max History Items', '100'],
    ['Hold-to-Record Delay', '150'],
  ])('commit nothing when %s is emptied, and show the stored value again', async (label, stored) => {
    await mountTab();
    await typeNumber(label, '');
    flushSync();
    expect(sentNames()).not.toContain('update_settings');
    expect(field(label).value).toBe(stored);
  });

  // What the native side answers when a save did not reach the disk.
  const full = 'Could not save settings: No space left on device';

  it.each<[string, () => Promise<unknown>, () => unknown, unknown, Record<string, unknown>]>([
    ['Max History Items', () => typeNumber('Max History Items', '7'), () => field('Max History Items').value, '7', { maxHistoryItems: 7 }],
    ['Sound Effects', () => toggle('Sound Effects'), () => field('Sound Effects').checked, false, { soundEffectsEnabled: false }],
    ['Start Sound', () => choose('Start Sound', 'hero'), () => field('Start Sound').value, 'hero', { startSound: 'hero' }],
    [
      'Background Audio While Recording',
      () => fireEvent.input(field('Background Audio While Recording'), { target: { value: '35' } }),
      () => field('Background Audio While Recording').value,
      '35',
      { recordingDuckPercent: 35 },
    ],
    ['Pill Size', () => fireEvent.click(button('Basic')), () => button('Basic').classList.contains('active'), true, { pillSize: 'basic' }],
  ])('keep a refused edit of %s, marked in its row with why, for the next save to store', async (title, act, shown, edited, sent) => {
    await mountTab();
    replies.update_settings = () => Promise.reject(full);
    await act();
    await settled();
    flushSync();
    expect(shown()).toEqual(edited);
    const alerts = screen.getAllByRole('alert');
    expect(alerts.map((a) => a.textContent)).toEqual([full]);
    const row = alerts[0]!.closest('.row')!;
    expect(row.querySelector('.row-title')!.textContent).toBe(title);
    expect(document.querySelectorAll('.row-control.unsaved')).toEqual(row.querySelectorAll('.row-control'));
    // The next save that goes through stores it too and ends the line and the mark.
    replies.update_settings = null;
    await toggle('History');
    await settled();
    flushSync();
    const last = shell.sent().filter((l) => l.startsWith('update_settings')).at(-1)!;
    expect(JSON.parse(last.slice('update_settings '.length)).settings).toMatchObject({ ...sent, historyEnabled: false });
    expect(shown()).toEqual(edited);
    expect(screen.queryAllByRole('alert')).toEqual([]);
    expect(document.querySelector('.unsaved')).toBeNull();
  });

  it('send one change per step while the duck slider is dragged', async () => {
    await mountTab();
    const slider = field('Background Audio While Recording');
    for (let v = 95; v >= 50; v -= 5) {
      await fireEvent.input(slider, { target: { value: String(v) } });
      await settled();
    }
    const sent = shell.sent().filter((s) => s.startsWith('update_settings'));
    expect(sent.map((s) => JSON.parse(s.slice(16)).settings.recordingDuckPercent)).toEqual([
      95, 90, 85, 80, 75, 70, 65, 60, 55, 50,
    ]);
    expect(slider.nextElementSibling?.textContent).toBe('50%');
  });
});

describe('previews', () => {
  it('play the selected sound in the page, even with sound effects off, and send nothing', async () => {
    installFakeAudio();
    await mountTab({ soundEffectsEnabled: false, successSound: 'none', errorSound: 'hero' });
    const before = shell.sent().length;
    const previews = screen.getAllByRole<HTMLButtonElement>('button', { name: 'Preview sound' });
    expect(previews.map((b) => [b.textContent, b.title, b.disabled])).toEqual([
      ['▶', 'Preview', false],
      ['▶', 'Preview', true],
      ['▶', 'Preview', false],
    ]);
    await fireEvent.click(previews[2]!);
    expect(FakeAudioContext.made[0]?.oscillators.map((o) => o.frequency.value)).toEqual([
      523, 784, 1046,
    ]);
    expect(shell.sent()).toHaveLength(before);
  });

  it('show the test pill and the test result panel', async () => {
    await mountTab();
    const [pill, panel] = screen.getAllByRole('button', { name: 'Test' }).slice(-2);
    await fireEvent.click(pill!);
    await fireEvent.click(panel!);
    expect(shell.sent().slice(-2)).toEqual(['test_status_pill {}', 'test_result_panel {}']);
  });
});

describe('system information and reset', () => {
  const infoRows = () =>
    [...document.querySelectorAll('.info-row')].map((r) => [...r.children].map((c) => c.textContent));

  it('shows the fetched information', async () => {
    await mountTab();
    await vi.waitFor(() => expect(infoRows()[0]).toEqual(['Version', '0.2.0']));
    expect(infoRows()).toEqual([
      ['Version', '0.2.0'],
      ['Bundle ID', 'com.tarnix.app'],
      ['Data directory', '/home/u/.local/share/tarnix'],
      ['Prompts', '6'],
      ['History entries', '2'],
    ]);
  });

  it('falls back to dashes and the stores when the information cannot be read', async () => {
    replies.get_system_info = () => Promise.reject('no');
    await mountTab();
    expect(infoRows()).toEqual([
      ['Version', '—'],
      ['Bundle ID', '—'],
      ['Data directory', '—'],
      ['Prompts', '2'],
      ['History entries', '0'],
    ]);
  });

  it('resets the prompts after a yes and shows the new count', async () => {
    const question = confirmWith(true);
    const defaultsList = ['1', '2', '3', '4'].map(prompt);
    await mountTab();
    replies.reset_default_prompts = defaultsList;
    replies.get_system_info = { ...info, promptsCount: 4 };
    await fireEvent.click(button('Reset to Defaults'));
    await settled();
    expect(question).toHaveBeenCalledWith(
      'This will delete all your custom prompts and restore the default set.',
    );
    expect(shell.sent().slice(-2)).toEqual(['reset_default_prompts {}', 'get_system_info {}']);
    expect(stores.prompts.value).toEqual(defaultsList);
    expect(infoRows()[3]).toEqual(['Prompts', '4']);
  });

  it('sends nothing when the reset is cancelled, and logs a failed one', async () => {
    const question = confirmWith(false);
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await mountTab();
    const before = shell.sent().length;
    await fireEvent.click(button('Reset to Defaults'));
    expect(shell.sent()).toHaveLength(before);

    question.mockReturnValue(true);
    replies.reset_default_prompts = () => Promise.reject('locked');
    await fireEvent.click(button('Reset to Defaults'));
    await settled();
    expect(log).toHaveBeenCalledWith('resetDefaultPrompts failed', 'locked');
    expect(screen.getByRole('alert').closest('.row')!.textContent).toContain('Force Refresh Prompts');
    expect(shell.sent().at(-1)).toBe('reset_default_prompts {}');
    expect(stores.prompts.value).toHaveLength(2);
  });
});
