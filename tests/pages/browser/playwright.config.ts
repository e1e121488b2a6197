// Page tests in Chromium (Debian's own; Playwright downloads no browser) on the built pages.
// Loopback only: no proxy, a fresh HOME removed afterwards. A failed test's traces stay in
// build/pages-chromium/.

import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { defineConfig } from '@playwright/test';

for (const name of ['http_proxy', 'https_proxy', 'all_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY']) {
  delete process.env[name];
}
if (!process.env.TARNIX_BROWSER_HOME) {
  process.env.TARNIX_BROWSER_HOME = mkdtempSync(join(tmpdir(), 'tarnix-chromium-'));
}
process.env.HOME = process.env.TARNIX_BROWSER_HOME;

const screenshots = process.env.TARNIX_SCREENSHOTS === '1';

export default defineConfig({
  testDir: '.',
  testMatch: screenshots ? 'screenshots.ts' : '*.chromium.ts',
  outputDir: join(__dirname, '../../../build/pages-chromium'),
  preserveOutput: 'failures-only',
  globalTeardown: './teardown.ts',
  timeout: 20_000,
  expect: { timeout: 5_000 },
  workers: 2,
  fullyParallel: true,
  retries: 0,
  forbidOnly: true,
  reporter: process.env.CI ? 'dot' : 'list',
  use: {
    browserName: 'chromium',
    headless: true,
    viewport: { width: 840, height: 580 },
    launchOptions: {
      executablePath: process.env.TARNIX_CHROMIUM ?? '/usr/bin/chromium',
      args: [
        '--no-proxy-server',
        '--disable-gpu',
        '--disable-dev-shm-usage',
        // A silent stand-in microphone, granted without a prompt.
        '--use-fake-device-for-media-stream',
        '--use-fake-ui-for-media-stream',
      ],
    },
  },
});
