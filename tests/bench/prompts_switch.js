// Run in the settings page (through WebDriver), after a line that sets `expected` to the
// number of prompts: switches to General, then times the switch back to Prompts, from the
// click until the frame with its first cards has been drawn (switchMs) and until every card
// is in the page and drawn (allMs), and the longest gap between animation frames from the
// click until 300 ms after that. The result lands in window.__switch.
const entry = (label) =>
  [...document.querySelectorAll('.sidebar-entry')].find((b) => b.textContent.trim() === label);
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
const task = () => new Promise((resolve) => setTimeout(resolve));
// The frame that lays out what is in the page runs after an animation frame callback; the
// next task comes after it.
const drawn = async () => {
  await frame();
  await task();
  return performance.now();
};
window.__switch = null;
(async () => {
  entry('General').click();
  for (let i = 0; i < 10; i++) await frame();
  let last = performance.now();
  let longest = 0;
  let running = true;
  const tick = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (running) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  await frame();
  const start = performance.now();
  last = start;
  longest = 0;
  entry('Prompts').click();
  while (!document.querySelector('.card')) await frame();
  const first = await drawn();
  while (document.querySelectorAll('.card').length < expected) await frame();
  const all = await drawn();
  await new Promise((resolve) => setTimeout(resolve, 300));
  running = false;
  window.__switch = {
    switchMs: first - start,
    allMs: all - start,
    longestGapMs: longest,
    cards: document.querySelectorAll('.card').length,
  };
})();
return true;
