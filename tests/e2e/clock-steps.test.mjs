// The real program on its simulator with its wall clock set while it runs:
// each agent runs under libfaketime (the wall clock alone moves, the
// monotonic clock stays real) with a timestamp file that the test rewrites,
// beside an untouched twin started at the same moment. Mains go at 6 s,
// the countdown starts 10 s later and lasts 10 s: whatever the wall clock
// does, before the outage or inside the countdown, the action comes when the
// twin's does, nothing claims the UPS went silent, the simulated battery
// does not drain by the step, and a step forward by months deletes no
// history day the retention keeps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { mkdir, readdir, rename, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { missing, start, settingsFolder, getState, eventLog, sleep, unstamped } from './run-helpers.mjs';

const HOUR = 3600;
const DAY = 24 * HOUR;
// The action comes 6 s + 10 s + 10 s after the first reading; a twin's may
// differ by the moments the loops woke at, far less than this.
const SLACK_MS = 4000;

// Debian's libfaketime, wherever the architecture puts it.
function libfaketime() {
  for (const dir of readdirSync('/usr/lib')) {
    const lib = join('/usr/lib', dir, 'faketime', 'libfaketime.so.1');
    if (dir.endsWith('-linux-gnu') && existsSync(lib)) return lib;
  }
  return '';
}

// A day file name n days before now, in UTC (the children's zone).
const dayName = (n) => new Date(Date.now() - n * DAY * 1000).toISOString().slice(0, 10) + '.csv';

// after: the log line after which the clock is set; steps: [ms after that
// line, offset from the true time in seconds] in order.
const SCENARIOS = [
  { name: 'untouched twin' },
  { name: 'set back 40 s while all is well', after: 'event: ups_connected', steps: [[0, -40]] },
  { name: 'set back 3 h while all is well', after: 'event: ups_connected', steps: [[0, -3 * HOUR]] },
  { name: 'set back 2 h inside the countdown', after: 'event: shutdown_warning', steps: [[0, -2 * HOUR]] },
  { name: 'set forward 2 h inside the countdown', after: 'event: shutdown_warning', steps: [[0, 2 * HOUR]] },
  { name: 'set forward by months for six seconds', after: 'event: ups_connected', steps: [[0, 90 * DAY], [6000, 0]] },
];

test('the action comes on time whatever the wall clock does, and no history day is lost', { timeout: 150000 }, async (t) => {
  if (missing) assert.fail(missing);
  const lib = libfaketime();
  assert.ok(lib, 'libfaketime is not installed (scripts/setup installs faketime)');

  const agents = [];
  try {
    for (const s of SCENARIOS) {
      const f = await settingsFolder({ retentionDays: 30 });
      // Days the retention keeps and one it drops at the first reading.
      const history = join(f.dir, 'data', 'history');
      await mkdir(history, { recursive: true });
      const header = 'time,state,input_v,output_v,load_pct,freq_hz,battery_v,cell_v,charge_pct,temp_c\n';
      for (const n of [1, 20, 40]) await writeFile(join(history, dayName(n)), header);
      const stamp = join(f.dir, 'faketime.rc');
      await writeFile(stamp, '+0\n');
      const env = s.steps ? {
        LD_PRELOAD: lib,
        FAKETIME_TIMESTAMP_FILE: stamp,
        FAKETIME_NO_CACHE: '1',
        FAKETIME_DONT_FAKE_MONOTONIC: '1',
        NO_FAKE_STAT: '1',
        // The sanitizer's allocator reads the monotonic clock at its first
        // allocations, before libfaketime is ready to answer: not then.
        ASAN_OPTIONS: [process.env.ASAN_OPTIONS, 'allocator_release_to_os_interval_ms=-1'].filter(Boolean).join(':'),
      } : {};
      agents.push({ s, f, stamp, history, offset: 0, env });
    }
    for (const a of agents) {
      a.p = start(['run', '--sim', '--sim-outage', '6s', '--on-battery', '10', '--grace', '10', '--for', '2m', '--dir', a.f.dir], { env: a.env });
      a.started = performance.now();
    }

    // The moment a line starting so first shows, by the test's own clock.
    const seen = (a, prefix, ms) => a.p.until(() => unstamped(a.p.out).some((l) => l.startsWith(prefix)), ms)
      .then((ok) => (ok ? performance.now() : null));
    // Sets the agent's wall clock and waits until its dashboard shows it.
    const setClock = async (a, offset) => {
      await writeFile(a.stamp + '.new', (offset < 0 ? '' : '+') + offset + '\n');
      await rename(a.stamp + '.new', a.stamp);
      a.offset = offset;
      const deadline = Date.now() + 20000;
      while (Date.now() < deadline) {
        const doc = await getState(a.f.port);
        if (doc && Math.abs(Date.parse(doc.now) - (Date.now() + offset * 1000)) < 30000) return;
        await sleep(50);
      }
      assert.fail(a.s.name + ': the agent\'s clock did not move by ' + offset + ' s: is libfaketime at work?');
    };

    await Promise.all(agents.map(async (a) => {
      a.connected = await seen(a, 'event: ups_connected', 60000);
      assert.ok(a.connected, a.s.name + ': no first reading: ' + a.p.out + a.p.err);
      if (a.s.steps) {
        assert.ok(await seen(a, a.s.after, 60000), a.s.name + ': no "' + a.s.after + '": ' + a.p.out);
        for (const [ms, offset] of a.s.steps) {
          await sleep(ms);
          await setClock(a, offset);
        }
      }
      a.acted = await seen(a, 'event: action_shutdown on_battery_timeout (dry-run)', 90000);
    }));

    const twin = agents[0];
    assert.ok(twin.acted, 'the untouched twin never acted: ' + twin.p.out);
    const expected = twin.acted - twin.connected;
    // Every scenario's miss at once, with the logs of those that missed.
    const missed = [];
    for (const a of agents.slice(1)) {
      const late = a.acted ? Math.round((a.acted - a.connected) - expected) : null;
      t.diagnostic(a.s.name + ': the action ' + (late === null ? 'never came' : late + ' ms after the twin\'s'));
      if (late === null) missed.push({ name: a.s.name, action: 'none', log: a.p.out });
      else if (Math.abs(late) >= SLACK_MS) missed.push({ name: a.s.name, action: late + ' ms after the twin\'s', log: a.p.out });
    }
    assert.deepEqual(missed, [], 'the twin acted ' + Math.round(expected) + ' ms after its first reading');

    for (const a of agents) {
      await a.p.stop();
      const name = a.s.name;
      assert.ok(!a.p.out.includes('no reading from the UPS'), name + ': a false silence:\n' + a.p.out);
      const events = await eventLog(a.f.dir);
      assert.deepEqual(events.filter((e) => e.kind === 'battery_low' || e.kind === 'ups_disconnected'), [], name);
      assert.deepEqual(events.filter((e) => e.kind === 'action_shutdown').length, 1, name);
      // The events carry the time the clock gave: the step was real.
      const act = events.find((e) => e.kind === 'action_shutdown');
      const shown = Date.parse(act.time) - a.offset * 1000;
      assert.ok(Math.abs(shown - (performance.timeOrigin + a.acted)) < 30000, name + ': the action stamped ' + act.time);
      const days = await readdir(a.history);
      for (const n of [1, 20]) assert.ok(days.includes(dayName(n)), name + ': ' + dayName(n) + ' was deleted; left: ' + days.join(' '));
      assert.ok(!days.includes(dayName(40)), name + ': ' + dayName(40) + ' is past the retention and was kept');
    }
  } finally {
    for (const a of agents) {
      if (a.p) await a.p.kill();
      await a.f.remove();
    }
  }
});
