// Serves the built pages the way the program's own scheme does: the same paths, the same
// fallbacks, and on every document the content security policy the program sends with it
// (its configured policy, plus 'self', the nonces it fills in and the hashes of the scripts).

import { createHash, randomBytes } from 'node:crypto';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join, relative } from 'node:path';

const root = join(__dirname, '../../..');
export const distDir = join(root, 'pages/dist');

const scriptNonce = '__TARNIX_SCRIPT_NONCE__';
const styleNonce = '__TARNIX_STYLE_NONCE__';

// The policy is read from the program's source so that the two cannot drift apart: the
// string literals that make up its constant, joined.
export function configuredPolicy(): string {
  const source = readFileSync(join(root, 'src/context/context.cpp'), 'utf8');
  const start = source.indexOf('kContentSecurityPolicy =');
  if (start < 0) throw new Error('the program no longer names kContentSecurityPolicy');
  const body = source.slice(start, source.indexOf(';\n', start));
  const parts = [...body.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]);
  if (parts.length === 0) throw new Error('kContentSecurityPolicy holds no string');
  return parts.join('');
}

type Directive = { name: string; sources: string[] };

function parsePolicy(text: string): Directive[] {
  return text
    .split(';')
    .map((part) => part.trim().split(/[ \t]+/).filter(Boolean))
    .filter((words) => words.length > 0)
    .map(([name, ...sources]) => ({ name, sources }));
}

function directive(policy: Directive[], name: string): Directive {
  let d = policy.find((p) => p.name === name);
  if (!d) policy.push((d = { name, sources: [] }));
  if (!d.sources.includes("'self'")) d.sources.unshift("'self'");
  return d;
}

const sha256 = (data: string | Buffer) =>
  `'sha256-${createHash('sha256').update(data).digest('base64')}'`;

function fillNonces(page: string, placeholder: string): [string, string[]] {
  const nonces: string[] = [];
  const out = page.replaceAll(placeholder, () => {
    const n = randomBytes(8).readBigUInt64LE().toString();
    nonces.push(n);
    return n;
  });
  return [out, nonces];
}

function inlineScripts(html: string): string[] {
  return [...html.matchAll(/<script([^>]*)>([\s\S]*?)<\/script>/g)]
    .filter((m) => !m[1].includes(' src='))
    .map((m) => m[2]);
}

function listFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? listFiles(path) : [path];
  });
}

const contentType = (key: string) =>
  key.endsWith('.html')
    ? 'text/html'
    : key.endsWith('.js')
      ? 'text/javascript'
      : key.endsWith('.css')
        ? 'text/css'
        : 'application/octet-stream';

export interface PageServer {
  origin: string;
  // Every path asked for, in order.
  requests: string[];
  close(): Promise<void>;
}

export async function startServer(): Promise<PageServer> {
  const assets = new Map<string, Buffer>();
  for (const file of listFiles(distDir)) {
    assets.set('/' + relative(distDir, file).split('\\').join('/'), readFileSync(file));
  }
  if (!assets.has('/settings.html')) throw new Error(`${distDir} holds no built pages`);
  const scriptHashes = [...assets].filter(([k]) => k.endsWith('.js')).map(([, v]) => sha256(v));
  const configured = configuredPolicy();
  const requests: string[] = [];

  const server: Server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://x').pathname;
    requests.push(path);
    let name = decodeURIComponent(path.replace(/\/$/, ''));
    name = name.startsWith('/') ? name.slice(1) : name;
    if (name === '') name = 'index.html';
    const key = [`/${name}`, `/${name}.html`, `/${name}/index.html`, '/index.html'].find((k) =>
      assets.has(k),
    );
    if (!key) {
      res.writeHead(500, { 'Content-Type': 'text/plain' }).end(`asset not found: ${name}`);
      return;
    }
    const headers: Record<string, string> = { 'Content-Type': contentType(key) };
    let body: string | Buffer = assets.get(key)!;
    if (key.endsWith('.html')) {
      const policy = parsePolicy(configured);
      const scripts = directive(policy, 'script-src');
      let page = body.toString('utf8');
      const inline = inlineScripts(page);
      let nonces: string[];
      [page, nonces] = fillNonces(page, scriptNonce);
      scripts.sources.push(...nonces.map((n) => `'nonce-${n}'`), ...scriptHashes);
      scripts.sources.push(...inline.map(sha256));
      [page, nonces] = fillNonces(page, styleNonce);
      if (nonces.length > 0) {
        directive(policy, 'style-src').sources.push(...nonces.map((n) => `'nonce-${n}'`));
      }
      headers['Content-Security-Policy'] = policy
        .map((d) => [d.name, ...d.sources].join(' '))
        .join('; ');
      body = page;
    }
    res.writeHead(200, headers).end(body);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
