// Frames two pages of another origin (the test's policy lets frames load): the loopback
// site's page by its address, and the same page's text in a sandboxed frame, whose origin
// is its own. Each tries the bridge; reports what ran in the frames.
const shell = window.__TARNIX__;
const report = (what, extra = {}) => shell.invoke('report', { what, ...extra });
let evil = null;
window.addEventListener('message', (e) => {
  if (e.data && e.data.evilRan) evil = e.data;
});

shell
  .listen(
    'open-frames',
    async (e) => {
      const byAddress = document.createElement('iframe');
      byAddress.src = e.payload.site + '/evil.html';
      document.body.appendChild(byAddress);
      const sandboxed = document.createElement('iframe');
      sandboxed.sandbox = 'allow-scripts';
      sandboxed.srcdoc = e.payload.page;
      document.body.appendChild(sandboxed);
      for (let i = 0; i < 200 && !evil; ++i) await new Promise((r) => setTimeout(r, 50));
      // Sent after the frames' own messages, on the same connection.
      await report('frames-opened', { evil });
    },
    'any',
  )
  .then(() => report('ready'));
