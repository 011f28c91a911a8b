// Starts the real program for the browser tests: `orvane-ups run --sim` on a
// free loopback port with its own settings folder (ORVANE_BIN gives the
// program). A program that cannot serve the dashboard fails the test with
// the reason: a skip would count as a pass.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import net from 'node:net';
import { webDir } from './browser.mjs';
import { watch } from './ended.mjs';

export const BIN = process.env.ORVANE_BIN || '';

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// config: members of config.json to start with (the port is always set).
// options.builtIn serves the web tree compiled into the program instead of web/.
// stop() ends it with SIGTERM and fails unless it exits with code 0 and
// without a sanitizer report.
export async function startAgent(config = {}, extraArgs = [], options = {}) {
  if (!BIN) throw new Error('ORVANE_BIN is not set');
  if (!existsSync(BIN)) throw new Error('no program at ' + BIN);
  const port = await freePort();
  const dir = await mkdtemp(join(tmpdir(), 'orvane-dash-'));
  await writeFile(join(dir, 'config.json'), JSON.stringify({ ...config, port }) + '\n');
  const args = ['run', '--sim', '--dir', dir, '--listen', '127.0.0.1:' + port, ...(options.builtIn ? [] : ['--web', webDir]), '--for', '5m', ...extraArgs];
  const w = watch(spawn(BIN, args, { stdio: ['ignore', 'pipe', 'pipe'] }));
  const url = 'http://127.0.0.1:' + port + '/';
  const stop = async () => {
    try {
      await w.stop('orvane-ups run --sim');
    } finally {
      await rm(dir, { recursive: true, force: true });
    }
  };
  // A start that failed fails with its own reason, and a report if there is one.
  const fail = async (why) => {
    await stop().catch((e) => { why += '; ' + e.message; });
    throw new Error(why);
  };
  const deadline = Date.now() + 60000;
  while (Date.now() < deadline) {
    if (w.exited) {
      await fail('run --sim ended (' + (w.exited.code ?? w.exited.signal) + '): ' + (w.out + w.err).trim().split('\n').slice(0, 3).join(' / '));
    }
    try {
      const r = await fetch(url + 'api/state', { signal: AbortSignal.timeout(2000) });
      const doc = r.ok ? await r.json() : null;
      if (doc && doc.agent && doc.agent.version) {
        const page = await fetch(url, { signal: AbortSignal.timeout(2000) });
        const html = page.ok ? await page.text() : '';
        if (!html.includes('id="view-overview"')) await fail('the dashboard answers the API but does not serve the web app');
        return { url, dir, stop, alive: () => !w.exited, output: () => w.out + w.err };
      }
    } catch { /* not listening yet */ }
    await sleep(200);
  }
  return fail('the dashboard did not answer within 60 s');
}

// A settings folder whose config.json holds the given members and a free
// port, for runs of the program that share one folder and port; the caller
// removes it.
export async function newPlace(config = {}, prefix = 'orvane-place-') {
  const port = await freePort();
  const dir = await mkdtemp(join(tmpdir(), prefix));
  await writeFile(join(dir, 'config.json'), JSON.stringify({ ...config, port }) + '\n');
  return { dir, port };
}

// `run --sim` on a folder and port of newPlace, kept apart from startAgent
// so that one folder outlives one run of the program; program gives another
// program (the test copy) than ORVANE_BIN. Resolves once the dashboard
// answers (a refusal too) and serves the web app.
export async function launch({ dir, port }, extraArgs = [], program = BIN) {
  if (!existsSync(program)) throw new Error('no program at ' + program);
  const w = watch(spawn(program, ['run', '--sim', '--dir', dir, '--listen', '127.0.0.1:' + port, '--web', webDir, '--for', '5m', ...extraArgs],
    { stdio: ['ignore', 'pipe', 'pipe'] }));
  const url = 'http://127.0.0.1:' + port + '/';
  const stop = () => w.stop('orvane-ups run --sim');
  const deadline = Date.now() + 60000;
  while (Date.now() < deadline && !w.exited) {
    try {
      const r = await fetch(url + 'api/state', { signal: AbortSignal.timeout(2000) });
      if (r.status !== 0) {
        const page = await fetch(url, { signal: AbortSignal.timeout(2000) });
        if (page.ok && (await page.text()).includes('id="view-overview"')) return { url, stop, output: () => w.out + w.err };
      }
    } catch { /* not listening yet */ }
    await sleep(200);
  }
  let why = 'run --sim did not serve the dashboard: ' + (w.out + w.err).trim().split('\n').slice(0, 5).join(' / ');
  await stop().catch((e) => { why += '; ' + e.message; });
  throw new Error(why);
}

// Whether the running program answers a route at all (404 `not_found` from
// the API catch-all, or 405, means it is missing).
export async function answers(url, method, path, body) {
  try {
    const r = await fetch(url + 'api/' + path, {
      method, signal: AbortSignal.timeout(5000),
      ...(body === undefined ? {} : { headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) }),
    });
    const doc = await r.json().catch(() => ({}));
    return !(r.status === 404 && doc.error === 'not_found') && r.status !== 405;
  } catch {
    return false;
  }
}

// Fails, naming them, when the program does not answer some of the routes
// ([method, path, body]) a test needs.
export async function requireRoutes(url, routes) {
  const absent = [];
  for (const [method, path, body] of routes) if (!(await answers(url, method, path, body))) absent.push(method + ' /api/' + path.split('?')[0]);
  if (absent.length) throw new Error('the program does not answer ' + absent.join(', '));
}
