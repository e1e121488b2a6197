// A see-through page that shows the boxes each "overlay-update" names, as the overlay's
// pill and panel, and reports each Escape it gets.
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
await shell.listen('overlay-update', (e) => show(e.payload), 'window');
await report('ready');
