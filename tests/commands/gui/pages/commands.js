// Calls the settings, prompt and history commands as the settings page does and reports
// every reply to the native side.
const shell = window.__TARNIX__;
const report = (what, extra = {}) => shell.invoke('report', { what, ...extra });
const attempt = async (name, args) => {
  try {
    return { ok: await shell.invoke(name, args) };
  } catch (e) {
    return { error: e };
  }
};

const keyed = {
  id: '00000000-0000-4000-8000-00000000000a',
  name: 'Keyed',
  systemPrompt: 'S',
  provider: 'ollama',
  model: 'llama3',
  hotkey: { keyCode: 40, modifiers: 0x40000 | 0x20000 },
  inputMode: 'text',
  outputMode: 'paste',
  isActive: true,
  isDefault: false,
};

async function main() {
  const settings = await attempt('get_settings', {});
  const changed = { ...settings.ok, overlayDuration: 4 };
  const updated = await attempt('update_settings', { settings: changed });
  const after = await attempt('get_settings', {});
  const refused = await attempt('update_settings', { settings: 5 });
  const saved = await attempt('save_prompts', { prompts: [keyed] });
  const prompts = await attempt('get_prompts', {});
  const history = await attempt('get_history', {});
  await shell.listen('try-foreign', (e) => window.tryForeign(e.payload), 'any');
  await report('ready', { settings, updated, after, refused, saved, prompts, history });
}

window.tryForeign = async (base) => {
  const frame = document.createElement('iframe');
  frame.src = base + '/foreign.html';
  document.body.appendChild(frame);
  location.href = base + '/foreign.html';
  await new Promise((resolve) => setTimeout(resolve, 500));
  await report('foreign-tried', { href: location.href });
};

main();
