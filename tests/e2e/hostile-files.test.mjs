// The real program over a settings folder that a hostile or careless hand
// changes: an event log replaced by a FIFO while a dashboard request asks
// for it and an outage comes, a settings file that is a link to a file
// outside, the data folder removed while the agent runs. The agent's loop
// goes on, nothing is read or copied through a link, what it makes is its
// owner's alone, and the termination signal ends the program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { lstat, readFile, readdir, rm, symlink, writeFile, mkdtemp } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { missing, start, settingsFolder, ready, eventLog, freePort, unstamped } from './run-helpers.mjs';

const opts = { timeout: 150000 };
const mode = async (p) => (await lstat(p)).mode & 0o7777;

// Whether any regular file under dir holds text.
async function holds(dir, text) {
  for (const e of await readdir(dir, { withFileTypes: true, recursive: true })) {
    if (!e.isFile()) continue;
    const body = await readFile(join(e.parentPath ?? e.path, e.name), 'utf8').catch(() => '');
    if (body.includes(text)) return true;
  }
  return false;
}

test('a FIFO for the event log holds up neither a dashboard request nor the outage, and SIGTERM ends the run', opts, async () => {
  if (missing) assert.fail(missing);
  const f = await settingsFolder();
  // Mains fail well after the agent serves its first reading; the timers
  // then reach the (dry-run) action within seconds.
  const p = start(['run', '--sim', '--sim-outage', '20s', '--on-battery', '1', '--grace', '1', '--for', '2m', '--dir', f.dir]);
  let answer;
  try {
    assert.ok(await ready(p, f.port), 'the agent did not serve a reading: ' + p.out + p.err);
    assert.ok(!unstamped(p.out).some((l) => l.startsWith('event: outage_started')),
      'the outage came before the FIFO could be put in place: ' + p.out);
    const events = join(f.dir, 'data', 'events.jsonl');
    await rm(events, { force: true });
    execFileSync('mkfifo', ['-m', '600', events]);
    // A request for the event log in flight while the outage comes.
    answer = fetch('http://127.0.0.1:' + f.port + '/api/events', { signal: AbortSignal.timeout(90000) })
      .then(async (r) => ({ status: r.status, body: await r.text() }), (e) => ({ status: 'no answer: ' + e.message }));
    assert.ok(await p.waitLine('event: action_shutdown on_battery_timeout (dry-run)', 90000),
      'the outage was not handled: ' + p.out + p.err);
    const got = await answer;
    assert.equal(got.status, 200, JSON.stringify(got));
    // The FIFO kept aside as it was; a new log of the owner's alone holds the outage.
    assert.ok((await lstat(events + '.bad')).isFIFO(), 'the FIFO was not kept aside');
    assert.equal(await mode(events), 0o600);
    const kinds = (await eventLog(f.dir)).map((e) => e.kind);
    assert.ok(kinds.includes('outage_started') && kinds.includes('action_shutdown'), kinds.join(', '));
    assert.equal(unstamped(p.out).filter((l) => l === 'store: ' + events + ' is not a regular file; kept as ' + events + '.bad').length,
      1, p.out);
    await p.stop(60000);
  } finally {
    await p.kill();
    await answer;
    await f.remove();
  }
});

test('a settings file that links outside is moved aside, never copied, and a removed data folder is made again', opts, async () => {
  if (missing) assert.fail(missing);
  const outside = await mkdtemp(join(tmpdir(), 'orvane-outside-'));
  const dir = await mkdtemp(join(tmpdir(), 'orvane-run-'));
  const secret = 'root:x:0:0:the file outside the settings folder\n';
  await writeFile(join(outside, 'passwd'), secret);
  await symlink(join(outside, 'passwd'), join(dir, 'config.json'));
  const port = await freePort();
  const p = start(['run', '--sim', '--for', '2m', '--listen', '127.0.0.1:' + port, '--dir', dir]);
  try {
    assert.ok(await ready(p, port), 'the agent did not serve a reading: ' + p.out + p.err);
    assert.ok(unstamped(p.out).some((l) => l.startsWith('config: ') && l.endsWith('(using defaults)')), p.out);
    const kept = await lstat(join(dir, 'config.json.bad'));
    assert.ok(kept.isSymbolicLink(), 'the link itself was not moved aside');
    assert.equal(await readFile(join(outside, 'passwd'), 'utf8'), secret);
    assert.equal(await holds(dir, 'the file outside'), false, 'the outside file was copied into the settings folder');
    assert.equal(await mode(dir), 0o700);
    assert.equal(await mode(join(dir, 'data')), 0o700);

    // The data folder goes while the agent runs; a settings change (an
    // event of its own) makes it again, said once in the log.
    await rm(join(dir, 'data'), { recursive: true, force: true });
    for (const retentionDays of [30, 31]) {
      const r = await fetch('http://127.0.0.1:' + port + '/api/settings', {
        method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ retentionDays }),
        signal: AbortSignal.timeout(30000),
      });
      assert.equal(r.status, 200, await r.text());
    }
    const made = 'store: ' + join(dir, 'data') + ' was missing; made it again';
    assert.ok(await p.waitLine('event: settings_changed retentionDays=31', 30000), p.out);
    assert.equal(unstamped(p.out).filter((l) => l === made).length, 1, p.out);
    const kinds = (await eventLog(dir)).map((e) => e.kind);
    assert.deepEqual(kinds.filter((k) => k === 'settings_changed').length, 2, kinds.join(', '));
    assert.equal(await mode(join(dir, 'data')), 0o700);
    assert.equal(await mode(join(dir, 'data', 'events.jsonl')), 0o600);
    // The change was saved in a regular file of the owner's alone.
    assert.ok((await lstat(join(dir, 'config.json'))).isFile());
    assert.equal(await mode(join(dir, 'config.json')), 0o600);
    assert.equal(JSON.parse(await readFile(join(dir, 'config.json'), 'utf8')).retentionDays, 31);
    await p.stop(60000);
  } finally {
    await p.kill();
    await rm(dir, { recursive: true, force: true });
    await rm(outside, { recursive: true, force: true });
  }
});
