// Removes the run's HOME.

import { rmSync } from 'node:fs';

export default function teardown(): void {
  const home = process.env.TARNIX_BROWSER_HOME;
  if (home?.includes('tarnix-chromium-')) rmSync(home, { recursive: true, force: true });
}
