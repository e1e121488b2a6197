// The test fixtures: a page server and one browser tab per worker (a new tab costs seconds
// on a loaded machine, a new load of a page a fraction of one), and a page of ours opened in
// it on the stand-in bridge. A test fails on any content security policy violation, page
// error, console error or request that leaves the loopback server.

import { test as base, expect, type Page } from '@playwright/test';

import { installBridge, type BridgeSetup, type Reply } from './bridge';
import { startServer, type PageServer } from './server';

export { expect };
export type { Reply };

export interface OpenOptions {
  label?: string;
  replies?: BridgeSetup['replies'];
  colorScheme?: 'light' | 'dark';
  size?: { width: number; height: number };
}

export interface Shell {
  page: Page;
  // The commands sent so far, as "name {json}" lines.
  sent(): Promise<string[]>;
  // The "event scope" subscriptions made so far.
  listens(): Promise<string[]>;
  // Emits to the page's handlers; answers how many received it.
  emit(event: string, payload?: unknown): Promise<number>;
  reply(command: string, reply: Reply | Reply[]): Promise<void>;
  // Forgets the commands sent so far.
  clear(): Promise<void>;
  // Takes the policy violations and errors seen so far, which then no longer fail the test.
  takeProblems(): Promise<string[]>;
}

export type Open = (document: string, options?: OpenOptions) => Promise<Shell>;

interface Tab {
  page: Page;
  problems: string[];
}

export const test = base.extend<{ open: Open }, { server: PageServer; tab: Tab }>({
  server: [
    async ({}, use) => {
      const server = await startServer();
      await use(server);
      await server.close();
    },
    { scope: 'worker' },
  ],

  tab: [
    async ({ browser, server }, use) => {
      const context = await browser.newContext();
      const page = await context.newPage();
      const tab: Tab = { page, problems: [] };
      page.on('console', (m) => {
        if (m.type() === 'error') tab.problems.push(`console: ${m.text()}`);
      });
      page.on('pageerror', (e) => tab.problems.push(`page error: ${e.message}`));
      await page.route('**/*', (route) => {
        const url = route.request().url();
        if (url.startsWith(server.origin + '/') || /^(data|blob|about):/.test(url)) {
          return route.continue();
        }
        tab.problems.push(`request off the loopback server: ${url}`);
        return route.abort();
      });
      await page.addInitScript(installBridge);
      await use(tab);
      await context.close();
    },
    { scope: 'worker' },
  ],

  open: async ({ tab, server }, use) => {
    const { page } = tab;
    tab.problems.length = 0;
    const shell: Shell = {
      page,
      sent: () => page.evaluate(() => [...window.__bridge.sent]),
      listens: () => page.evaluate(() => [...window.__bridge.listens]),
      emit: (event, payload = null) =>
        page.evaluate(([e, p]) => window.__bridge.emit(e as string, p), [event, payload]),
      reply: (command, reply) =>
        page.evaluate(
          ([c, r]) => void (window.__bridge.replies[c as string] = r as Reply),
          [command, reply] as const,
        ),
      clear: () => page.evaluate(() => void (window.__bridge.sent.length = 0)),
      takeProblems: async () => {
        const seen = await page.evaluate(() => window.__bridge.violations.splice(0));
        return [...seen, ...tab.problems.splice(0)];
      },
    };
    let opened = false;
    await use(async (document, options = {}) => {
      const setup: BridgeSetup = {
        label: options.label ?? document,
        replies: options.replies ?? {},
      };
      await page.emulateMedia({ colorScheme: options.colorScheme ?? 'light' });
      await page.setViewportSize(options.size ?? { width: 840, height: 580 });
      const fragment = encodeURIComponent(JSON.stringify(setup));
      await page.goto(`${server.origin}/${document}.html#bridge=${fragment}`);
      opened = true;
      return shell;
    });

    const violations = opened
      ? await page.evaluate(() => window.__bridge?.violations ?? []).catch(() => [])
      : [];
    // Leave nothing of this test running, no key held, for the next one.
    for (const key of ['Shift', 'Control', 'Alt', 'Meta']) await page.keyboard.up(key);
    await page.goto('about:blank');
    expect([...violations, ...tab.problems], 'the page broke a rule of its runtime').toEqual([]);
  },
});

// Waits until the commands sent are exactly these, leaving out those a page repeats on a
// timer (named by command).
export async function expectSent(shell: Shell, expected: string[], repeated: string[] = []) {
  const kept = (line: string) => !repeated.includes(line.slice(0, line.indexOf(' ')));
  await expect.poll(async () => (await shell.sent()).filter(kept)).toEqual(expected);
}
