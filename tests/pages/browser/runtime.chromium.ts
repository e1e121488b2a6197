// The harness itself: each document comes with the program's policy, and a page that
// breaks the policy is caught.

import { expect, test } from './fixtures';
import { configuredPolicy } from './server';

test('every document comes with the configured policy, nonces and script hashes', async ({ open }) => {
  const shell = await open('overlay', { label: 'overlay-1' });
  const response = await shell.page.request.get(shell.page.url());
  const policy = response.headers()['content-security-policy'];
  const html = await response.text();
  const nonce = /<style nonce="(\d+)">/.exec(html)?.[1];
  expect(nonce).toBeDefined();
  expect(policy).toContain(`style-src 'self' 'unsafe-inline' 'nonce-${nonce}'`);
  expect(policy).toMatch(/script-src 'self'( 'sha256-[A-Za-z0-9+/=]+')+(;|$)/);
  expect(policy.startsWith(configuredPolicy().split(';')[0])).toBe(true);
  const src = /<script type="module" crossorigin src="([^"]+)"/.exec(html)?.[1];
  const script = await shell.page.request.get(new URL(src!, shell.page.url()).href);
  expect(script.headers()['content-type']).toBe('text/javascript');
  expect(script.headers()['content-security-policy']).toBeUndefined();
});

test('an inline script and an inline style attribute are refused and reported', async ({ open }) => {
  const shell = await open('overlay', { label: 'overlay-1' });
  await shell.page.evaluate(() => {
    const script = document.createElement('script');
    script.textContent = 'window.ran = true';
    document.body.append(script);
    document.body.insertAdjacentHTML('beforeend', '<div style="color: red"></div>');
  });
  await expect.poll(() => shell.page.evaluate(() => window.__bridge.violations.length)).toBe(2);
  expect(await shell.page.evaluate(() => 'ran' in window)).toBe(false);
  const problems = await shell.takeProblems();
  expect(problems.filter((p) => p.startsWith('script-src-elem blocked inline'))).toHaveLength(1);
  expect(problems.filter((p) => p.startsWith('style-src-attr blocked inline'))).toHaveLength(1);
  expect(problems.filter((p) => p.startsWith('console: ') && p.includes('Content Security Policy')))
    .toHaveLength(2);
});
