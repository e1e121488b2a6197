// Drives the bridge from a real page and reports every finding to the native side.
const shell = window.__TARNIX__;
const report = (what, extra = {}) => shell.invoke('report', { what, ...extra });

async function main() {
  const reply = await shell.invoke('echo', { n: 1, text: 'h\u00e9' });
  let failure = null;
  try {
    await shell.invoke('fail', {});
  } catch (e) {
    failure = e;
  }
  let missing = null;
  try {
    await shell.invoke('nope', {});
  } catch (e) {
    missing = e;
  }
  let refused = null;
  try {
    await shell.invoke('shell:window.maximize', {});
  } catch (e) {
    refused = e;
  }
  await shell.listen('to-window', (e) => report('window-event', { payload: e.payload }), 'window');
  await shell.listen('elsewhere', (e) => report('elsewhere-event', { payload: e.payload }), 'window');
  await shell.listen('try-foreign', (e) => window.tryForeign(e.payload), 'any');
  await report('ready', { label: shell.label, reply, failure, missing, refused });
}

window.tryForeign = async (base) => {
  const frame = document.createElement('iframe');
  frame.src = base + '/evil.html';
  document.body.appendChild(frame);
  location.href = base + '/evil.html';
  await new Promise((resolve) => setTimeout(resolve, 500));
  await report('foreign-tried', { href: location.href });
};

main();
