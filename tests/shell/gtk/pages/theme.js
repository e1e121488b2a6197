// Reports the colour scheme the page is shown in, at first and at every change. A "poke"
// wakes the see-through window it is shown in, which hides a page that shows nothing.
const shell = window.__TARNIX__;
const dark = window.matchMedia('(prefers-color-scheme: dark)');
const report = () => shell.invoke('report', { what: 'scheme', dark: dark.matches });
dark.addEventListener('change', report);
await shell.listen('poke', () => {}, 'window');
await report();
