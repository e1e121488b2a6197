// Asks for the permissions over and over, as the permission views do (only more often), and
// tells the native side of every answer.
const shell = window.__TARNIX__;

async function poll() {
  for (let n = 1; ; n += 1) {
    const status = await shell.invoke('check_permissions', {});
    await shell.invoke('report', { what: 'answered', n, status });
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

poll();
