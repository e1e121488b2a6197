// Reports once the page has loaded, after any inline script would have run.
window.addEventListener('load', async () => {
  await window.__TARNIX__.invoke('report', { what: 'module-ran' });
  await window.__TARNIX__.invoke('done', {});
});
