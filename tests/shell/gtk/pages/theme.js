// Reports the colour scheme the page is shown in, at first and at every change.
const shell = window.__TARNIX__;
const dark = window.matchMedia('(prefers-color-scheme: dark)');
const report = () => shell.invoke('report', { what: 'scheme', dark: dark.matches });
dark.addEventListener('change', report);
await report();
