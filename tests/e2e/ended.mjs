// How a program that a test started has ended. The end-to-end stage runs the
// AddressSanitizer build, whose leak check runs at exit: a sanitizer's report
// on the program's standard error fails the test that started it, with the
// report in the message. A program stopped by SIGTERM stops in order: it
// exits with code 0, as after its --for time.

const REPORT = /^.*(?:ERROR: (?:Address|Leak|Thread|Memory)Sanitizer|runtime error:|SUMMARY: \w*Sanitizer).*$/m;

// The report from its first line on, or an empty text.
export function sanitizerReport(err) {
  const m = REPORT.exec(err);
  return m ? err.slice(m.index) : '';
}

// Throws when the program's standard error holds a report.
export function assertNoReport(name, err) {
  const report = sanitizerReport(err);
  if (report) throw new Error(name + ': a sanitizer report on its standard error:\n' + report);
}

// Throws unless the end ({ code, signal }, or null when it did not come)
// of a program stopped by SIGTERM is an orderly one.
export function assertStopped(name, exited, err) {
  assertNoReport(name, err);
  const tail = err.trim() ? '; its standard error ends:\n' + err.trim().split('\n').slice(-20).join('\n') : '';
  if (!exited) throw new Error(name + ' did not end after SIGTERM' + tail);
  if (exited.code !== 0) {
    const how = exited.signal ? 'by signal ' + exited.signal : 'with exit code ' + exited.code;
    throw new Error(name + ' ended ' + how + ', not with exit code 0' + tail);
  }
}

// Starts watching a spawned child: its output and its end (after its streams
// are read to their end, so that a report written at exit is there).
export function watch(child) {
  const w = { out: '', err: '', exited: null };
  child.stdout.on('data', (d) => { w.out += d; });
  child.stderr.on('data', (d) => { w.err += d; });
  w.closed = new Promise((resolve) => {
    child.on('close', (code, signal) => { w.exited = { code, signal }; resolve(w.exited); });
    child.on('error', (e) => { w.exited = { code: -1, signal: String(e) }; resolve(w.exited); });
  });
  // The end, or null when it did not come within ms.
  w.wait = (ms) => {
    let timer;
    const late = new Promise((resolve) => { timer = setTimeout(() => resolve(null), ms); });
    return Promise.race([w.closed, late]).finally(() => clearTimeout(timer));
  };
  // SIGTERM, then the check of the end; a program that does not end in time
  // is killed and the test fails. One that had ended by itself is checked as
  // it ended.
  w.stop = async (name, ms = 60000) => {
    if (!w.exited) child.kill('SIGTERM');
    const exited = await w.wait(ms);
    if (!exited) {
      child.kill('SIGKILL');
      await w.wait(10000);
    }
    assertStopped(name, exited, w.err);
  };
  return w;
}

// Stops each (the handles' stop; null ones are skipped), all of them even
// when one fails; then throws what failed.
export async function stopAll(...handles) {
  const problems = [];
  for (const h of handles) {
    if (h) await h.stop().catch((e) => problems.push(e.message));
  }
  if (problems.length) throw new Error(problems.join('\n'));
}
