// The script of a page of another origin, framed in a sandbox: it tries the bridge.
const handler = window.webkit && window.webkit.messageHandlers.tarnix;
if (handler)
  handler.postMessage(JSON.stringify({ cmd: 'report', args: { what: 'evil-reached-the-bridge' } }));
if (window.__TARNIX__) window.__TARNIX__.invoke('report', { what: 'evil-got-invoke' });
window.parent.postMessage({ evilRan: true, sawHandler: !!handler }, '*');
