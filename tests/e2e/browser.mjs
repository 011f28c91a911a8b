// Shared helpers of the browser tests: headless chromium through playwright-core
// with a fresh profile, and a small loopback server for the web app's files
// that sends the dashboard's security headers (so the page runs under the same
// Content-Security-Policy as behind the real server).
import http from 'node:http';
import { readFile, stat, mkdtemp, rm } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, extname, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

export const webDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web');
export const CSP = "default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// Why the browser tests cannot run here, or '' when they can.
export async function browserMissing() {
  if (!existsSync(CHROMIUM)) return 'no chromium at ' + CHROMIUM;
  try { await import('playwright-core'); } catch { return 'playwright-core is not installed (npm ci)'; }
  return '';
}

// Fails with the reason when the browser tests cannot run here (scripts/setup
// installs what they need, so a missing browser is a fault, not a skip).
export async function requireBrowser() {
  const missing = await browserMissing();
  if (missing) throw new Error(missing);
}

// A browser with a fresh profile; close() removes the profile.
export async function openBrowser(options = {}) {
  const { chromium } = await import('playwright-core');
  const profile = await mkdtemp(join(tmpdir(), 'orvane-browser-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: FLAGS,
    viewport: options.viewport || { width: 1280, height: 900 },
    colorScheme: options.colorScheme || 'light',
    locale: options.locale || 'en-GB',
    timezoneId: options.timezoneId || 'Asia/Ho_Chi_Minh',
    acceptDownloads: true,
    // 'block' keeps the offline shell out, so that routes see every request.
    serviceWorkers: options.serviceWorkers || 'allow',
    // A phone: touch, and the coarse pointer that the page's touch sizes follow.
    ...(options.touch ? { hasTouch: true, isMobile: true } : {}),
  });
  context.setDefaultTimeout(20000);
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// A page that records script errors and CSP violations.
export async function watchedPage(context) {
  const page = context.pages()[0] || await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('console', (m) => { if (m.type() === 'error' && /Content Security Policy|Refused to/.test(m.text())) problems.push('console: ' + m.text()); });
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));
  });
  return { page, problems };
}

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8', '.webmanifest': 'application/manifest+json; charset=utf-8', '.png': 'image/png',
  '.svg': 'image/svg+xml', '.txt': 'text/plain; charset=utf-8' };

// Serves web/ on 127.0.0.1 with the dashboard's headers. The API is absent
// (404), as with an agent that is not running; tests drive the page directly.
export async function serveWeb() {
  const server = http.createServer(async (req, res) => {
    res.setHeader('Content-Security-Policy', CSP);
    res.setHeader('X-Content-Type-Options', 'nosniff');
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    const name = normalize('/' + decodeURIComponent(path)).replace(/^\/+/, '') || 'index.html';
    const file = join(webDir, name);
    try {
      if (name.startsWith('api/') || !TYPES[extname(name)] || !(await stat(file)).isFile()) throw new Error('absent');
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': TYPES[extname(name)], 'Cache-Control': 'no-cache' });
      res.end(body);
    } catch {
      res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
      res.end('404 page not found\n');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: 'http://127.0.0.1:' + server.address().port + '/',
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}
