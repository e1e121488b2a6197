// Sends a call with more text after a NUL byte: the whole message is a malformed call, and
// nothing before the NUL runs.
const shell = window.__TARNIX__;
const handler = window.webkit.messageHandlers.tarnix;
const post = handler.postMessage.bind(handler);
handler.postMessage = (text) => post(text + '\u0000junk');
let error = null;
try {
  await shell.invoke('report', { what: 'cut-call-ran' });
} catch (e) {
  error = e;
}
handler.postMessage = post;
await shell.invoke('report', { what: 'nul-refused', error });
await shell.invoke('done', {});
