// Helpers for the end-to-end tests of the run command and the console tools:
// the built program (ORVANE_BIN) started as a process with its own settings
// folder on a free loopback port, bounded in time and always cleaned up.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm, writeFile, readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import net from 'node:net';
import { assertNoReport, assertStopped } from './ended.mjs';

export const BIN = process.env.ORVANE_BIN || '';
export const missing = !BIN ? 'ORVANE_BIN is not set' : (!existsSync(BIN) ? 'no program at ' + BIN : '');
// The test copy of the program, built beside it: the program with the flags
// that only the tests use (ORVANE_TEST_BIN gives another).
export const TEST_BIN = process.env.ORVANE_TEST_BIN || (BIN ? BIN + '-test' : '');

// Local time is UTC in every child, so that printed times can be read off
// the event log's own stamps.
const ENV = { ...process.env, TZ: 'UTC' };

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}

// Whether this computer has an IPv6 loopback (the dashboard then also
// listens there).
export function hasIPv6Loopback() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.once('error', () => resolve(false));
    s.listen(0, '::1', () => s.close(() => resolve(true)));
  });
}

// A settings folder whose config.json holds a port of its own (and the
// given members), so that parallel tests never meet on the default port.
export async function settingsFolder(config = {}) {
  const port = await freePort();
  const dir = await mkdtemp(join(tmpdir(), 'orvane-run-'));
  await writeFile(join(dir, 'config.json'), JSON.stringify({ ...config, port }) + '\n');
  return { dir, port, remove: () => rm(dir, { recursive: true, force: true }) };
}

// Starts the program; the handle collects its output and can wait for it.
// program: another program to start instead (one that starts this one).
// A sanitizer report on its standard error fails the test at its end.
export function start(args, { env = {}, program = BIN } = {}) {
  const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'], env: { ...ENV, ...env } });
  const p = { child, out: '', err: '', exited: null };
  const waiters = new Set();
  const wake = () => { for (const w of waiters) w(); };
  child.stdout.on('data', (d) => { p.out += d; wake(); });
  child.stderr.on('data', (d) => { p.err += d; wake(); });
  const closed = new Promise((resolve) => {
    child.on('close', (code, signal) => { p.exited = { code, signal }; wake(); resolve(p.exited); });
    child.on('error', (e) => { p.exited = { code: -1, signal: String(e) }; wake(); resolve(p.exited); });
  });
  // Resolves with true once pred() holds, false at the time limit or when
  // the process ended without it.
  p.until = (pred, ms) => new Promise((resolve) => {
    const done = (v) => { clearTimeout(timer); waiters.delete(check); resolve(v); };
    const check = () => { if (pred()) done(true); else if (p.exited) done(false); };
    const timer = setTimeout(() => done(pred()), ms);
    waiters.add(check);
    check();
  });
  p.waitLine = (text, ms = 60000) => p.until(() => unstamped(p.out).includes(text), ms);
  // The exit, or null when it did not come in time.
  p.wait = (ms = 60000) => {
    let timer;
    const late = new Promise((resolve) => { timer = setTimeout(() => resolve(null), ms); });
    return Promise.race([closed, late]).finally(() => clearTimeout(timer));
  };
  // SIGTERM, then the check of an orderly stop: exit code 0 and no
  // sanitizer report.
  p.stop = async (ms = 60000) => {
    if (!p.exited) child.kill('SIGTERM');
    const e = await p.wait(ms);
    if (!e) {
      child.kill('SIGKILL');
      await p.wait(5000);
    }
    assertStopped('orvane-ups ' + args.join(' '), e, p.err);
  };
  // Ends it for certain (the finally of every test); a sanitizer report on
  // its standard error fails the test.
  p.kill = async () => {
    if (!p.exited) {
      child.kill('SIGKILL');
      await p.wait(5000);
    }
    assertNoReport('orvane-ups ' + args.join(' '), p.err);
  };
  return p;
}

// Runs one command to its end: { code, signal, out, err }.
export async function tool(args, { ms = 30000, env, program } = {}) {
  const p = start(args, { env, program });
  try {
    const e = await p.wait(ms);
    if (!e) throw new Error('orvane-ups ' + args.join(' ') + ' did not end within ' + ms + ' ms; output: ' + p.out + p.err);
    assertNoReport('orvane-ups ' + args.join(' '), p.err);
    return { code: e.code, signal: e.signal, out: p.out, err: p.err };
  } finally {
    await p.kill();
  }
}

const STAMP = /^[0-2]\d:[0-5]\d:[0-5]\d /;

// The console log's lines without their time of day; a line without one is
// kept whole behind a marker, so that it shows in a failed comparison.
export function unstamped(out) {
  const lines = out.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  return lines.map((l) => (STAMP.test(l) ? l.slice(9) : '<no time of day> ' + l));
}

export async function getState(port) {
  try {
    const r = await fetch('http://127.0.0.1:' + port + '/api/state', { signal: AbortSignal.timeout(2000) });
    return r.ok ? await r.json() : null;
  } catch {
    return null;
  }
}

// Waits until the agent serves a whole simulator reading (the rating and the
// information come with a later poll than the first status).
export async function ready(p, port, ms = 60000) {
  const deadline = Date.now() + ms;
  if (!(await p.waitLine('dashboard: listening on 127.0.0.1:' + port, ms))) return null;
  while (Date.now() < deadline && !p.exited) {
    const s = await getState(port);
    if (s && s.ups && s.ups.info && s.ups.info.model === 'SIMULATOR' && s.ups.rating && s.ups.rating.batteryVoltage > 0) return s;
    await sleep(100);
  }
  return null;
}

export async function eventLog(dir) {
  const text = await readFile(join(dir, 'data', 'events.jsonl'), 'utf8').catch(() => '');
  return text.split('\n').filter((l) => l !== '').map((l) => JSON.parse(l));
}

// An event log time as the events command prints it in UTC.
export const printedTime = (t) => t.slice(0, 10) + ' ' + t.slice(11, 19);
