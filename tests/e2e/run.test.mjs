// The built program's run command over its simulator and the console tools,
// driven as a user drives them: start-up log, event log, stop, a scripted
// outage that ends in the dry-run action, and every tool with its exact
// output and exit code, on its own and while an agent answers. Everything
// runs on loopback in temporary settings folders.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { readFile, readdir, chmod, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import http from 'node:http';
import {
  BIN, TEST_BIN, missing, start, tool, settingsFolder, unstamped, ready, eventLog, printedTime, getState, hasIPv6Loopback,
  freePort, sleep,
} from './run-helpers.mjs';

const opts = { timeout: 90000 };
const SETPRIV = '/usr/bin/setpriv';

const STARTUP = (dir, protection) => [
  'orvane-ups 1.0.0: data in ' + dir + ', source simulator',
  'protection: ' + protection,
];
const DEFAULT_PROTECTION = 'enabled=true action=shutdown after 300s on battery, or on low battery=true, 60s warning, dry-run=true';
const OWNS = 'error: the Orvane UPS agent is running and owns the UPS connection.\n'
  + 'Use `orvane-ups status` or the dashboard, or stop the agent first.\n';
const ALREADY = 'error: an Orvane UPS agent is already running on this computer\n';
const NO_UPS = 'error: transport: no supported UPS is connected\n';
// What status says first when no agent answers on the settings' port: what
// came from 127.0.0.1 (why), then from [::1], where another program holds
// the port (see holdBoth).
const v6 = await hasIPv6Loopback();
const V6_OTHER = 'another program answers there: HTTP 404';
const noAgent = (port, why) => 'note: no Orvane UPS agent answers on port ' + port + ' (http://127.0.0.1:' + port + ': ' + why
  + '; http://[::1]:' + port + ': ' + V6_OTHER + '); reading the UPS itself\n';
// Without an IPv6 loopback the client's words for [::1] are this system's:
// they are taken as what the holder makes them where it exists.
const v6Said = (err) => (v6 ? err : err.replace(/(; http:\/\/\[::1\]:\d+: )[^)]*\)/, '$1' + V6_OTHER + ')'));

// A server that answers 404 to everything, as another program would.
const notTheAgent = () => http.createServer((req, res) => { res.writeHead(404); res.end('not the agent'); });

// Listens with v4server on 127.0.0.1 and v6server on [::1] (where this
// computer has it) at one port free on both; the port. A test's port is so
// held on both addresses for as long as it runs, and no agent of a test
// running beside it can answer there.
async function holdBoth(v4server, v6server) {
  const listen = (server, port, host) => new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => { server.off('error', reject); resolve(server.address().port); });
  });
  for (;;) {
    const port = await listen(v4server, 0, '127.0.0.1');
    if (!v6) return port;
    try {
      await listen(v6server, port, '::1');
      return port;
    } catch (e) {
      if (e.code !== 'EADDRINUSE') throw e;
      await new Promise((r) => v4server.close(r)); // another program has it on [::1]: another port
    }
  }
}

const closeServer = (server) => {
  if (!server.listening) return Promise.resolve();
  server.closeAllConnections();
  return new Promise((r) => server.close(r));
};

// A fresh simulator as the console tools read it.
const SIM_STATUS = [
  'ups      SIMULATOR, firmware V0.1, rated 220 V / 5 A / 36 V battery',
  'state    online',
  'input    220.0 V  50.0 Hz',
  'output   220.0 V  load 25 %',
  'battery  40.5 V (2.25 V/cell x 18)  about 100 % (estimate)',
  'temp     27.0 C',
  'beeper   on',
].join('\n') + '\n';
const WATCH_LINE = /^[0-2]\d:[0-5]\d:[0-5]\d  online      in 220\.0 V  out 220\.0 V  load 25 %  batt 2\.25 V  27\.0 C  beeper on$/;
const BENCH_BEFORE = 'before   in 220.0 V  out 220.0 V  load  25 %  batt 2.25 V  on-battery=off shutdown-active=off test=off low=off';

const lines = (s) => s.split('\n').slice(0, -1);

// What the events command prints for these event log entries.
const printed = (events) => events.map((e) => printedTime(e.time) + '  ' + e.kind.padEnd(20) + ' ' + (e.detail ?? '') + '\n').join('');

// Checks the lines of a whole console run: the two start-up lines first,
// "stopped" last, and between them exactly the expected lines (the dashboard
// and the agent log from tasks of their own, so only each one's order is
// fixed).
async function checkRunLog(out, dir, port, protection, middle) {
  const got = unstamped(out);
  assert.deepEqual(got.slice(0, 2), STARTUP(dir, protection), out);
  assert.equal(got[got.length - 1], 'stopped', out);
  const listening = ['dashboard: listening on 127.0.0.1:' + port];
  if (await hasIPv6Loopback()) listening.push('dashboard: listening on [::1]:' + port);
  const rest = got.slice(2, -1);
  assert.deepEqual(rest.filter((l) => l.startsWith('dashboard: ')), listening, out);
  assert.deepEqual(rest.filter((l) => !l.startsWith('dashboard: ')), middle, out);
}

test('run --sim --for logs its start-up in order, records the connection and stops by itself', opts, async (t) => {
  if (missing) assert.fail(missing);
  const f = await settingsFolder();
  // The limit counts from before the dashboard is built, so it is long
  // enough for a sanitizer build's start-up on a busy machine; the run is
  // seen up before it is left to stop by itself.
  const p = start(['run', '--sim', '--for', '15s', '--dir', f.dir]);
  try {
    assert.ok(await ready(p, f.port), 'the agent did not serve a reading: ' + p.out + p.err);
    const e = await p.wait(60000);
    assert.deepEqual(e, { code: 0, signal: null }, p.out + p.err);
    assert.equal(p.err, '');
    await checkRunLog(p.out, f.dir, f.port, DEFAULT_PROTECTION, ['event: ups_connected ']);

    // The event log: one compact line per event, time, kind, no empty detail.
    const raw = await readFile(join(f.dir, 'data', 'events.jsonl'), 'utf8');
    const events = await eventLog(f.dir);
    assert.equal(events.length, 1, raw);
    assert.deepEqual(Object.keys(events[0]), ['time', 'kind']);
    assert.equal(events[0].kind, 'ups_connected');
    assert.match(events[0].time, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?Z$/);
    assert.equal(raw, JSON.stringify(events[0]) + '\n');
    // The first reading also went into today's history.
    assert.deepEqual(await readdir(join(f.dir, 'data', 'history')), [events[0].time.slice(0, 10) + '.csv']);
    // Nothing of the run's own reached the settings file.
    assert.equal(await readFile(join(f.dir, 'config.json'), 'utf8'), JSON.stringify({ port: f.port }) + '\n');

    const ev = await tool(['events', '--dir', f.dir]);
    assert.deepEqual(ev, { code: 0, signal: null, out: printed(events), err: '' });
  } finally {
    await p.kill();
    await f.remove();
  }
});

test('run stops cleanly on the interrupt and the termination signal', opts, async (t) => {
  if (missing) assert.fail(missing);
  for (const signal of ['SIGINT', 'SIGTERM']) {
    await t.test(signal, async () => {
      const f = await settingsFolder();
      const p = start(['run', '--sim', '--for', '2m', '--dir', f.dir]);
      try {
        assert.ok(await ready(p, f.port), 'the agent did not serve a reading: ' + p.out + p.err);
        p.child.kill(signal);
        const e = await p.wait(60000);
        assert.deepEqual(e, { code: 0, signal: null }, p.out + p.err);
        assert.equal(p.err, '');
        await checkRunLog(p.out, f.dir, f.port, DEFAULT_PROTECTION, ['event: ups_connected ']);
        assert.equal(await getState(f.port), null, 'nothing serves after the stop');
        // The folder is free again: the next agent starts on it.
        const again = await tool(['run', '--sim', '--for', '1s', '--dir', f.dir]);
        assert.equal(again.code, 0, again.out + again.err);
        assert.equal(unstamped(again.out).at(-1), 'stopped');
      } finally {
        await p.kill();
        await f.remove();
      }
    });
  }
});

test('a scripted outage reaches the dry-run action and records the outage road without touching this computer', opts, async (t) => {
  if (missing) assert.fail(missing);
  const f = await settingsFolder({ protect: { cutOutput: true } });
  const marker = join(f.dir, 'hook-ran');
  // A pre-shutdown program that would leave a trace: a dry run never runs it.
  const hook = await tool(['hook', '--dir', f.dir, '--set', 'touch ' + marker]);
  assert.equal(hook.code, 0, hook.err);
  const config = await readFile(join(f.dir, 'config.json'), 'utf8');
  const p = start(['run', '--sim', '--sim-outage', '2s', '--sim-restore', '12s', '--on-battery', '2', '--grace', '1',
    '--for', '60s', '--dir', f.dir]);
  try {
    const protection = 'enabled=true action=shutdown after 2s on battery, or on low battery=true, 1s warning, dry-run=true';
    // The simulator must force the dry run before the outage goes anywhere;
    // anything else is stopped at once.
    const forced = await p.until(() => unstamped(p.out).length >= 2, 20000);
    if (!forced || unstamped(p.out)[1] !== 'protection: ' + protection) {
      await p.kill();
      assert.fail('the start-up did not force a dry run: ' + p.out + p.err);
    }
    assert.ok(await p.waitLine('event: mains_restored ', 40000), p.out + p.err);
    p.child.kill('SIGINT');
    const e = await p.wait(60000);
    assert.deepEqual(e, { code: 0, signal: null }, p.out + p.err);
    assert.equal(p.err, '');
    await checkRunLog(p.out, f.dir, f.port, protection, [
      'event: ups_connected ',
      'event: outage_started ',
      'event: shutdown_warning shutdown in 1 s (on_battery_timeout)',
      'dry-run: would warn the user: shutdown in 1 s (on_battery_timeout)',
      'event: ups_output_cut off in 2 min, on again after 1 min (dry-run)',
      'dry-run: would order the UPS to cut its output in 2 min and restore it 1 min later',
      'event: action_shutdown on_battery_timeout (dry-run)',
      'dry-run: would now shutdown this computer',
      'event: mains_restored ',
    ]);
    const events = await eventLog(f.dir);
    assert.deepEqual(events.map((ev) => [ev.kind, ev.detail]), [
      ['ups_connected', undefined],
      ['outage_started', undefined],
      ['shutdown_warning', 'shutdown in 1 s (on_battery_timeout)'],
      ['ups_output_cut', 'off in 2 min, on again after 1 min (dry-run)'],
      ['action_shutdown', 'on_battery_timeout (dry-run)'],
      ['mains_restored', undefined],
    ]);
    assert.equal(existsSync(marker), false, 'the dry run ran the pre-shutdown program');
    assert.equal(await readFile(join(f.dir, 'config.json'), 'utf8'), config, 'the overrides stay out of the settings file');

    const last = await tool(['events', '--limit', '2', '--dir', f.dir]);
    assert.deepEqual(last, { code: 0, signal: null, out: printed(events.slice(-2)), err: '' });
    const all = await tool(['events', '--limit', '0', '--dir', f.dir]);
    assert.deepEqual(all, { code: 0, signal: null, out: printed(events), err: '' });
  } finally {
    await p.kill();
    await f.remove();
  }
});

test('--sim-model takes either unit in any case and refuses every other word', opts, async (t) => {
  if (missing) assert.fail(missing);
  const f = await settingsFolder();
  const p = start(['run', '--sim', '--sim-model', 'kl650', '--for', '2m', '--dir', f.dir]);
  try {
    const s = await ready(p, f.port);
    assert.ok(s, 'the agent did not serve a reading: ' + p.out + p.err);
    assert.equal(s.ups.status.flags.standbyType, true, 'a line-interactive unit');
    const st = await tool(['status', '--dir', f.dir]);
    assert.equal(st.code, 0, st.err);
    assert.deepEqual(lines(st.out).slice(0, 4), [
      'ups      SIMULATOR, firmware V0.1, rated \u2013 V / \u2013 A / 12 V battery',
      'state    online',
      'input    220.0 V  50.0 Hz',
      'output   0.0 V  load 25 %',
    ]);
    assert.match(lines(st.out)[4], /^battery  \d+\.\d V \(\d\.\d\d V\/cell x 6\)  /);
    p.child.kill('SIGTERM');
    assert.deepEqual(await p.wait(60000), { code: 0, signal: null }, p.out + p.err);
  } finally {
    await p.kill();
  }
  try {
    for (const [word, quoted] of [['X', '"X"'], ['KO1000', '"KO1000"'], ['kl 650', '"kl 650"'], ['a"b', '"a\\"b"'], ['', '""']]) {
      const r = await tool(['run', '--sim', '--sim-model', word, '--for', '5s', '--dir', f.dir]);
      assert.deepEqual(r, { code: 1, signal: null, out: '',
        err: 'error: --sim-model ' + quoted + ': the simulator answers as KO1000S or KL650\n' }, word);
    }
  } finally {
    await f.remove();
  }
});

test('the console tools while an agent answers: through it, on their own simulator, or refused', opts, async (t) => {
  if (missing) assert.fail(missing);
  const f = await settingsFolder();
  // Mains fail at once and the default timers keep the countdown far away:
  // the agent's reading says on battery, a fresh simulator says online.
  const p = start(['run', '--sim', '--sim-outage', '1ms', '--for', '3m', '--dir', f.dir]);
  try {
    assert.ok(await ready(p, f.port), 'the agent did not serve a reading: ' + p.out + p.err);
    assert.ok(await p.waitLine('event: outage_started ', 60000), p.out);
    const dir = f.dir;

    // status through the agent; its client goes straight to loopback even
    // when the environment names a proxy.
    const proxy = 'http://127.0.0.1:' + (await freePort());
    const st = await tool(['status', '--dir', dir], { env: { http_proxy: proxy, HTTP_PROXY: proxy, ALL_PROXY: proxy, all_proxy: proxy } });
    assert.equal(st.code, 0, st.err);
    assert.equal(st.err, '');
    assert.deepEqual(lines(st.out).filter((_, i) => i !== 4), [
      'ups      SIMULATOR, firmware V0.1, rated 220 V / 5 A / 36 V battery',
      'state    on_battery',
      'input    0.0 V  50.0 Hz',
      'output   220.0 V  load 25 %',
      'temp     27.0 C',
      'beeper   on',
    ]);
    assert.match(lines(st.out)[4], /^battery  \d+\.\d V \(\d\.\d\d V\/cell x 18\)  about \d+ % \(estimate\)$/);

    const js = await tool(['status', '--json', '--dir', dir]);
    assert.equal(js.code, 0, js.err);
    const snap = JSON.parse(js.out);
    assert.equal(js.out, JSON.stringify(snap, null, 2) + '\n', 'indented by two spaces, one line feed at the end');
    assert.deepEqual(Object.keys(snap), ['time', 'state', 'status', 'battery', 'rating', 'info']);
    assert.equal(snap.state, 'on_battery');
    assert.equal(snap.status.flags.utilityFail, true);
    assert.deepEqual(snap.info, { company: 'ORVANE', model: 'SIMULATOR', version: 'V0.1' });

    // --sim reads a fresh simulator of its own and never asks the agent.
    assert.deepEqual(await tool(['status', '--sim', '--dir', dir]), { code: 0, signal: null, out: SIM_STATUS, err: '' });
    const sj = await tool(['status', '--sim', '--json', '--dir', dir]);
    assert.equal(sj.code, 0);
    assert.equal(JSON.parse(sj.out).state, 'online');
    const w = await tool(['watch', '--sim', '--count', '2', '--every', '1s', '--dir', dir]);
    assert.equal(w.code, 0, w.err);
    assert.equal(w.err, '');
    assert.equal(lines(w.out).length, 2, w.out);
    for (const l of lines(w.out)) assert.match(l, WATCH_LINE);

    // The agent owns the UPS: reading it alongside, or a real send, is refused.
    const refusals = [
      [['watch', '--count', '1'], ''],
      [['probe'], ''],
      [['bench', 'cut', '--confirm', 'CUT-POWER'], 'request  S01R0001 = index 0x60, wLength 5\n'],
      [['bench', 'test', '--minutes', '2', '--confirm', 'RUN-TEST'], 'request  T02 = index 0x06, wLength 102\n'],
    ];
    for (const [args, out] of refusals) {
      assert.deepEqual(await tool([...args, '--dir', dir]), { code: 1, signal: null, out, err: OWNS }, args.join(' '));
    }
    for (const args of [['run', '--sim'], ['run', '--dry-run']]) {
      assert.deepEqual(await tool([...args, '--for', '5s', '--dir', dir]), { code: 1, signal: null, out: '', err: ALREADY }, args.join(' '));
    }

    // bench with --print or --sim does not need the UPS link.
    assert.deepEqual(await tool(['bench', 'test10s', '--print', '--dir', dir]),
      { code: 0, signal: null, out: 'request  T = index 0x04, wLength 102\nnothing was sent\n', err: '' });
    const cut = await tool(['bench', 'cut', '--restore', '0', '--sim', '--watch', '0s', '--dir', dir]);
    assert.equal(cut.code, 0, cut.err);
    assert.equal(cut.err, '');
    const cl = lines(cut.out);
    assert.equal(cl.length, 3, cut.out);
    assert.equal(cl[0], 'request  S01 = index 0x68, wLength 102');
    assert.equal(cl[1], BENCH_BEFORE);
    assert.match(cl[2], /^sent     S01 at [0-2]\d:[0-5]\d:[0-5]\d \(the chip answers "UPS No Ack" either way; watch the status\)$/);

    const test1 = await tool(['bench', 'test', '--sim', '--cancel-after', '2s', '--watch', '3s', '--dir', dir]);
    assert.equal(test1.code, 0, test1.err);
    assert.equal(test1.err, '');
    const tl = lines(test1.out);
    assert.deepEqual(tl.slice(0, 3), [
      'request  T01 = index 0x06, wLength 101',
      'then     CT = index 0x0b, wLength 102, 2s after the test began',
      BENCH_BEFORE,
    ], test1.out);
    assert.match(tl[3], /^sent     T01 at [0-2]\d:[0-5]\d:[0-5]\d \(the chip answers "UPS No Ack" either way; watch the status\)$/);
    assert.match(tl[4], /^sent     CT at [0-2]\d:[0-5]\d:[0-5]\d$/);
    assert.equal(tl[5], '+2s     in 220.0 V  out 220.0 V  load  25 %  batt 2.20 V  on-battery=off shutdown-active=off test=off low=off',
      'the test ran (the battery left its float voltage for its charge) and was called off');
    for (const l of tl.slice(6)) assert.match(l, /^\+\ds {5}in 220\.0 V  out 220\.0 V  load  25 %  batt 2\.\d\d V  on-battery=off shutdown-active=off test=off low=off$/);

    // events reads the store beside the running agent.
    const events = await eventLog(dir);
    assert.deepEqual(events.map((e) => e.kind), ['ups_connected', 'outage_started']);
    assert.deepEqual(await tool(['events', '--dir', dir]), { code: 0, signal: null, out: printed(events), err: '' });

    // The agent went on through all of it.
    assert.equal(p.exited, null);
    p.child.kill('SIGTERM');
    assert.deepEqual(await p.wait(60000), { code: 0, signal: null }, p.out + p.err);
    assert.equal(unstamped(p.out).at(-1), 'stopped');
  } finally {
    await p.kill();
    await f.remove();
  }
});

// A stand-in for an agent on the settings' port: answers /api/state and
// /api/beeper as told on 127.0.0.1 and records what it was asked; another
// program holds [::1] there.
async function fakeAgent(answer) {
  const seen = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, host: req.headers.host, type: req.headers['content-type'], body });
      const [status, doc] = answer(req.method + ' ' + req.url);
      if (status === 0) return; // never answers
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(typeof doc === 'string' ? doc : JSON.stringify(doc));
    });
  });
  const other = notTheAgent();
  const port = await holdBoth(server, other);
  return { port, seen, close: () => Promise.all([closeServer(server), closeServer(other)]) };
}

test('status and beeper tell an agent from anything else on the port', opts, async (t) => {
  if (missing) assert.fail(missing);
  const sim = await tool(['status', '--sim', '--json']);
  const snapshot = JSON.parse(sim.out);
  const cases = [
    { name: 'an agent without a reading', state: [200, { agent: { version: '1.0.0' }, link: 'connecting' }],
      args: ['status'], code: 1, out: '', err: 'error: the agent is running but has no reading from the UPS yet (link: connecting)\n' },
    { name: 'an empty version is no agent', state: [200, { agent: { version: '' }, link: 'ok', ups: snapshot }],
      args: ['status'], code: 1, out: '', err: (port) => noAgent(port, 'another program answers there') + NO_UPS },
    { name: 'another program on the port', state: [200, '<html></html>'], args: ['status'], code: 1, out: '',
      err: (port) => noAgent(port, 'another program answers there') + NO_UPS },
    { name: 'another program that refuses', state: [404, '<html></html>'], args: ['status'], code: 1, out: '',
      err: (port) => noAgent(port, 'another program answers there: HTTP 404') + NO_UPS },
    { name: 'an agent that does not answer within its time', state: [0], args: ['status'], code: 1, out: '',
      err: (port) => noAgent(port, 'no answer within 2 s') + NO_UPS },
    { name: 'a beeper change still in progress', state: [200, { agent: { version: '1.0.0' }, link: 'ok', ups: snapshot }],
      beeper: [429, { error: 'busy' }], args: ['beeper'], code: 1, out: '',
      err: 'error: a beeper change is still in progress; try again in a few seconds\n', posted: '{"on":false}' },
    { name: 'a beeper order the agent refuses', state: [200, { agent: { version: '1.0.0' }, link: 'ok', ups: snapshot }],
      beeper: [409, { error: 'not_connected' }], args: ['beeper'], code: 1, out: '',
      err: 'error: the agent refused the command (HTTP 409)\n', posted: '{"on":false}' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const fake = await fakeAgent((what) => (what === 'POST /api/beeper' ? c.beeper : c.state));
      const f = await settingsFolder();
      try {
        await writeFile(join(f.dir, 'config.json'), JSON.stringify({ port: fake.port }) + '\n');
        const r = await tool([...c.args, '--dir', f.dir]);
        const err = typeof c.err === 'function' ? c.err(fake.port) : c.err;
        assert.deepEqual({ ...r, err: v6Said(r.err) }, { code: c.code, signal: null, out: c.out, err });
        assert.deepEqual(fake.seen[0] && [fake.seen[0].method, fake.seen[0].url, fake.seen[0].host],
          ['GET', '/api/state', '127.0.0.1:' + fake.port]);
        const posts = fake.seen.filter((s) => s.method === 'POST');
        if (c.posted) assert.deepEqual(posts.map((s) => [s.url, s.type, s.body]), [['/api/beeper', 'application/json', c.posted]]);
        else assert.deepEqual(posts, []);
      } finally {
        await fake.close();
        await f.remove();
      }
    });
  }
});

// The state document of the dashboard at url, or null.
async function stateAt(url) {
  try {
    const r = await fetch(url + '/api/state', { signal: AbortSignal.timeout(2000) });
    return r.ok ? await r.json() : null;
  } catch {
    return null;
  }
}

test('an agent that could take only [::1] is found there by status, beeper, the tray and a second run', opts, async (t) => {
  if (missing) assert.fail(missing);
  if (!v6) assert.fail('this computer has no IPv6 loopback, where the agent would answer');
  // Another program holds 127.0.0.1 at the agent's port; [::1] is held
  // there till the agent starts.
  const holder = notTheAgent(), v6held = notTheAgent();
  const port = await holdBoth(holder, v6held);
  const f = await settingsFolder();
  await writeFile(join(f.dir, 'config.json'), JSON.stringify({ port }) + '\n');
  // A second settings folder on the same port, for a run of its own.
  const other = await settingsFolder();
  await writeFile(join(other.dir, 'config.json'), JSON.stringify({ port }) + '\n');
  await closeServer(v6held);
  const p = start(['run', '--sim', '--for', '3m', '--dir', f.dir]);
  try {
    assert.ok(await p.waitLine('dashboard: listening on [::1]:' + port), p.out + p.err);
    assert.ok(unstamped(p.out).some((l) => l.startsWith('dashboard: cannot listen on 127.0.0.1:' + port + ': ')), p.out);
    const v6url = 'http://[::1]:' + port;
    const deadline = Date.now() + 60000;
    let s = null;
    const whole = (st) => st && st.ups && st.ups.info && st.ups.info.model === 'SIMULATOR' && st.ups.rating.batteryVoltage > 0;
    while (Date.now() < deadline && !whole(s)) {
      await sleep(100);
      s = await stateAt(v6url);
    }
    assert.ok(whole(s), 'the agent served no whole reading on [::1]: ' + JSON.stringify(s));

    const st = await tool(['status', '--dir', f.dir]);
    assert.equal(st.err, '');
    assert.equal(st.code, 0);
    assert.equal(lines(st.out)[0], 'ups      SIMULATOR, firmware V0.1, rated 220 V / 5 A / 36 V battery');

    // The order and its confirmation go to [::1] too.
    assert.deepEqual(await tool(['beeper', '--dir', f.dir]), { code: 0, signal: null, out: 'beeper   on -> off\n', err: '' });

    // A run on the UPS link with another folder sees the agent there.
    assert.deepEqual(await tool(['run', '--no-act', '--dry-run', '--for', '20s', '--dir', other.dir]),
      { code: 1, signal: null, out: '', err: ALREADY });

    // The tray finds it as well (the test copy prints what it would show).
    if (!existsSync(TEST_BIN)) assert.fail('no test copy of the program at ' + TEST_BIN);
    const tray = await tool(['tray', '--test-print', '--dir', f.dir], { program: TEST_BIN });
    assert.equal(tray.code, 0, tray.err);
    assert.equal(JSON.parse(tray.out).look, 'well', tray.out);
  } finally {
    await p.kill();
    await closeServer(holder);
    await f.remove();
    await other.remove();
  }
});

test('status of a settings folder typed wrong says so', opts, async (t) => {
  if (missing) assert.fail(missing);
  const f = await settingsFolder();
  try {
    const typo = join(f.dir, 'typo');
    assert.deepEqual(await tool(['status', '--dir', typo]), { code: 1, signal: null, out: '', err: 'error: no such folder: ' + typo + '\n' });
    assert.equal(existsSync(typo), false);
  } finally {
    await f.remove();
  }
});

test('the console tools on their own: the simulator, an empty event log and no UPS', opts, async (t) => {
  if (missing) assert.fail(missing);
  const f = await settingsFolder();
  try {
    assert.deepEqual(await tool(['status', '--sim', '--dir', f.dir]), { code: 0, signal: null, out: SIM_STATUS, err: '' });
    const js = await tool(['status', '--sim', '--json']);
    assert.equal(js.code, 0, js.err);
    const snap = JSON.parse(js.out);
    assert.equal(js.out, JSON.stringify(snap, null, 2) + '\n');
    const { time, ...rest } = snap;
    assert.match(time, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)$/);
    assert.deepEqual(rest, {
      state: 'online',
      status: {
        inputVoltage: 220, inputFaultVoltage: 0, outputVoltage: 220, loadPercent: 25, frequency: 50, batteryVoltage: 2.25, temperature: 27,
        flags: { utilityFail: false, batteryLow: false, bypassActive: false, upsFailed: false, standbyType: false, testInProgress: false, shutdownActive: false, beeperOn: true },
      },
      battery: { cellVoltage: 2.25, bankVoltage: 40.5, cells: 18, chargePercent: 100 },
      rating: { voltage: 220, current: 5, batteryVoltage: 36, frequency: 50 },
      info: { company: 'ORVANE', model: 'SIMULATOR', version: 'V0.1' },
    });

    const w = await tool(['watch', '--sim', '--count', '3', '--every', '1s']);
    assert.equal(w.code, 0, w.err);
    assert.equal(lines(w.out).length, 3, w.out);
    for (const l of lines(w.out)) assert.match(l, WATCH_LINE);

    // Each test10s on --sim starts a fresh simulator: the test shows at once.
    const b = await tool(['bench', 'test10s', '--sim', '--watch', '1s', '--dir', f.dir]);
    assert.equal(b.code, 0, b.err);
    const bl = lines(b.out);
    assert.deepEqual(bl.slice(0, 2), ['request  T = index 0x04, wLength 102', BENCH_BEFORE]);
    assert.match(bl[2], /^sent     T at [0-2]\d:[0-5]\d:[0-5]\d \(the chip answers "UPS No Ack" either way; watch the status\)$/);
    assert.deepEqual(bl.slice(3), ['+2s     in 220.0 V  out 220.0 V  load  25 %  batt 2.20 V  on-battery=off shutdown-active=off test=on low=off']);

    // The bench requests as printed, for every order.
    const prints = [
      [['cut'], 'request  S01R0001 = index 0x60, wLength 5\n'],
      [['cut', '--restore', '0'], 'request  S01 = index 0x68, wLength 102\n'],
      [['cut', '--delay', '10', '--restore', '9999'], 'request  S10R9999 = index 0xf2, wLength 2003\n'],
      [['test'], 'request  T01 = index 0x06, wLength 101\n'],
      [['test', '--minutes', '99', '--cancel-after', '20s'], 'request  T99 = index 0x06, wLength 253\nthen     CT = index 0x0b, wLength 102, 20s after the test began\n'],
      [['test', '--cancel-after', '1m30s'], 'request  T01 = index 0x06, wLength 101\nthen     CT = index 0x0b, wLength 102, 1m30s after the test began\n'],
    ];
    for (const [args, out] of prints) {
      assert.deepEqual(await tool(['bench', ...args, '--print', '--dir', f.dir]),
        { code: 0, signal: null, out: out + 'nothing was sent\n', err: '' }, args.join(' '));
    }

    assert.deepEqual(await tool(['events', '--dir', f.dir]), { code: 0, signal: null, out: 'no events yet\n', err: '' });
    // No agent answers (nothing listens on 127.0.0.1, another program holds
    // [::1]) and this computer has no UPS: the USB link's own error.
    const v4free = notTheAgent(), v6other = notTheAgent();
    const port = await holdBoth(v4free, v6other);
    await closeServer(v4free);
    try {
      await writeFile(join(f.dir, 'config.json'), JSON.stringify({ port }) + '\n');
      for (const args of [['status'], ['watch', '--count', '1'], ['probe']]) {
        const err = (args[0] === 'status' ? noAgent(port, 'dial tcp 127.0.0.1:' + port + ': connect: connection refused') : '') + NO_UPS;
        const r = await tool([...args, '--dir', f.dir]);
        assert.deepEqual({ ...r, err: v6Said(r.err) }, { code: 1, signal: null, out: '', err }, args.join(' '));
      }
    } finally {
      await closeServer(v6other);
    }
  } finally {
    await f.remove();
  }
});

test('hook shows, sets and clears the program that runs before a shutdown', opts, async (t) => {
  if (missing) assert.fail(missing);
  const f = await settingsFolder();
  const dir = f.dir;
  const hookFile = join(dir, 'hook.json');
  const none = 'no program runs before a shutdown\n';
  const shows = (cmd, s) => 'before a shutdown: ' + cmd + '\ntime limit:        ' + s + ' s\n';
  const NOTE = 'note: this console is not elevated. An installed service will ignore this file, because an account without administrator rights may write it.\n';
  const root = process.getuid && process.getuid() === 0;
  try {
    const steps = [
      [[], 0, none, ''],
      [['--set', 'net stop "My Database"', '--timeout', '45'], 0, shows('net stop "My Database"', 45) + (root ? '' : NOTE), ''],
      [[], 0, shows('net stop "My Database"', 45), ''],
      // Misuse and bad values change nothing.
      [['--timeout', '45'], 2, '', null],
      [['--set', 'x', '--clear'], 2, '', null],
      [['stray'], 2, '', null],
      [['--set', 'x', '--timeout', '0'], 2, '', 'error: --timeout must be 1..600 seconds\n'],
      [['--set', 'x', '--timeout', '601'], 2, '', 'error: --timeout must be 1..600 seconds\n'],
      [['--set', '   '], 1, '', 'error: hook: the command is empty, too long, or spans several lines\n'],
      [['--set', 'a'.repeat(1001)], 1, '', 'error: hook: the command is empty, too long, or spans several lines\n'],
      [['--set', 'one\ntwo'], 1, '', 'error: hook: the command is empty, too long, or spans several lines\n'],
      [[], 0, shows('net stop "My Database"', 45), ''],
      // White space around the command goes; the limit defaults to 30 s.
      [['--set', '  backup.cmd  '], 0, shows('backup.cmd', 30) + (root ? '' : NOTE), ''],
      [['--clear'], 0, none, ''],
      [['--clear'], 0, none, ''],
    ];
    for (const [args, code, out, err] of steps) {
      const r = await tool(['hook', '--dir', dir, ...args]);
      assert.equal(r.code, code, args.join(' ') + ': ' + r.err);
      assert.equal(r.out, out, args.join(' '));
      if (err === null) assert.match(r.err, /^usage: orvane-ups hook /, args.join(' '));
      else assert.equal(r.err, err, args.join(' '));
      if (args[0] === '--set' && code === 0) {
        const saved = JSON.parse(await readFile(hookFile, 'utf8'));
        assert.deepEqual(saved, { command: args[1].trim(), timeoutSeconds: Number(args[3] ?? 30) });
      }
    }
    assert.equal(existsSync(hookFile), false, 'cleared');

    if (root) {
      // Set from an account without administrator rights: the note, and an
      // administrator then refuses to trust the file.
      assert.ok(existsSync(SETPRIV), 'no ' + SETPRIV + ' to run the command without administrator rights');
      await chmod(dir, 0o777);
      const asNobody = await tool(['--reuid=65534', '--regid=65534', '--clear-groups', '--', BIN, 'hook', '--dir', dir, '--set', 'backup.cmd'],
        { program: SETPRIV });
      assert.deepEqual(asNobody, { code: 0, signal: null, out: shows('backup.cmd', 30) + NOTE, err: '' });
      const r = await tool(['hook', '--dir', dir]);
      assert.equal(r.code, 1);
      assert.equal(r.out, '');
      assert.match(r.err, /^error: hook: the file can be changed by somebody who is not an administrator/);
    }
  } finally {
    await f.remove();
  }
});

test('flag errors and misuse end with exit code 2 before anything is done', opts, async (t) => {
  if (missing) assert.fail(missing);
  const f = await settingsFolder();
  const dir = f.dir;
  const confirm = (word) => 'error: this sends a real command to the UPS. Add --confirm ' + word + ' to go ahead,\n'
    + 'or --print to see the request, or --sim to try it on the simulator.\n';
  try {
    // [arguments, what standard error starts with or equals, standard output]
    const cases = [
      [['run', '--bogus', '--dir', dir], /usage: orvane-ups run/],
      [['run', '--sim', '--for', 'x', '--dir', dir], /usage: orvane-ups run/],
      [['run', '--sim', '--grace', '1.5', '--dir', dir], /usage: orvane-ups run/],
      [['run', '--sim', '--sim-outage', '--dir', dir], /usage: orvane-ups run/],
      // A word among the flags would leave the rest unread: the run is
      // refused. (Were it not, the flags before it keep the run harmless.)
      [['run', '--no-act', '--dir', dir, 'extra', '--dry-run', '--sim'], 'unexpected "extra"\n'],
      [['status', '--bogus', '--dir', dir], /usage: orvane-ups status/],
      [['watch', '--sim', '--every', '5', '--dir', dir], /usage: orvane-ups watch/],
      [['events', '--limit', 'x', '--dir', dir], /usage: orvane-ups events/],
      [['bench'], /^usage: orvane-ups bench cut /],
      [['bench', 'nope'], /^usage: orvane-ups bench cut /],
      [['bench', '--print', 'cut'], /^usage: orvane-ups bench cut /],
      [['bench', 'cut', '--delay', 'x', '--print'], /usage/],
      [['bench', 'cut', '--delay', '11', '--print'], 'error: megatec: shutdown delay 11 out of range 1..10 minutes\n'],
      [['bench', 'cut', '--restore', '10000', '--print'], 'error: megatec: restore time 10000 out of range 1..9999 minutes\n'],
      [['bench', 'test', '--minutes', '0', '--print'], 'error: megatec: test minutes 0 out of range 1..99\n'],
      [['bench', 'test10s', '--dir', dir], confirm('RUN-TEST'), 'request  T = index 0x04, wLength 102\n'],
      [['bench', 'test10s', '--confirm', 'run-test', '--dir', dir], confirm('RUN-TEST'), 'request  T = index 0x04, wLength 102\n'],
      [['bench', 'cut', '--confirm', 'RUN-TEST', '--dir', dir], confirm('CUT-POWER'), 'request  S01R0001 = index 0x60, wLength 5\n'],
    ];
    for (const [args, err, out = ''] of cases) {
      const r = await tool(args);
      assert.equal(r.code, 2, args.join(' ') + ': ' + r.out + r.err);
      assert.equal(r.out, out, args.join(' '));
      if (typeof err === 'string') assert.equal(r.err, err, args.join(' '));
      else assert.match(r.err, err, args.join(' '));
    }
    // Nothing was started: no event log, no store.
    assert.equal(existsSync(join(dir, 'data')), false);

    // The run usage lists every flag in alphabetical order with its help
    // text; the flag of the test copy of the program is not among them.
    const help = await tool(['run', '-h']);
    assert.equal(help.code, 2);
    assert.equal(help.out, '');
    const names = [...help.err.matchAll(/^ {2}-([a-z-]+) /gm)].map((m) => m[1]);
    assert.deepEqual(names, [...names].sort());
    assert.deepEqual(names, ['as-remote', 'dir', 'dry-run', 'for', 'grace', 'listen', 'mail-plain', 'no-act', 'on-battery',
      'relay-url', 'sim', 'sim-model', 'sim-outage', 'sim-restore', 'telegram-api', 'update-key', 'update-url',
      'web', 'zalo-api']);
    for (const text of [
      'folder for config.json and data',
      'use the built-in simulator instead of a real UPS',
      'simulator: cut mains this long after start',
      'simulator: restore mains this long after start',
      'simulator: the unit it answers as, KO1000S (online, 36 V) or KL650 (line-interactive, 12 V)',
      'log shutdown actions instead of performing them',
      'override: seconds on battery before acting',
      'override: seconds of warning before acting',
      'stop after this long (0 = until interrupted)',
      'development: serve the dashboard exactly here, e.g. 127.0.0.1:8770',
      'development: treat this computer like a phone on the network (PIN, view only)',
      'development: serve the web app from this folder instead of the built-in copy',
      'development: never shut down or hibernate this computer; commands to the UPS still go out',
      'development: send Zalo messages to this stand-in instead of Zalo, e.g. http://127.0.0.1:8791',
      'development: send Telegram messages to this stand-in instead of Telegram, e.g. http://127.0.0.1:8792',
    ]) assert.ok(help.err.includes('\n        ' + text + '\n'), text);
  } finally {
    await f.remove();
  }
});
