// A see-through page that shows the boxes each "overlay-update" names, as the overlay's
// pill and panel, and reports each Escape it gets, each change of its visibility, and how
// visible it was when a "poke" arrived.
const shell = window.__TARNIX__;
const report = (what, extra = {}) => shell.invoke('report', { what, ...extra });

function show(boxes) {
  const layer = document.getElementById('layer');
  layer.replaceChildren();
  for (const [kind, x, y, width, height] of boxes) {
    const box = document.createElement('div');
    box.className = kind;
    box.style.left = `${x}px`;
    box.style.top = `${y}px`;
    box.style.width = `${width}px`;
    box.style.height = `${height}px`;
    layer.append(box);
  }
}

window.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') report('escape');
});
document.addEventListener('visibilitychange', () =>
  report('visibility', { state: document.visibilityState }),
);
await shell.listen('overlay-update', (e) => show(e.payload), 'window');
await shell.listen('poke', () => report('poked', { state: document.visibilityState }), 'window');
await report('ready', { state: document.visibilityState });
