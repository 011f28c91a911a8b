// The check of how a started program ended, against small stand-ins (node
// scripts) that end as the program may: in order, with a sanitizer report
// at exit, killed by the signal, with an error, or not at all.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { watch } from './ended.mjs';

// Writes "ready", then on SIGTERM does what the case says.
const standIn = (onTerm) => `
  process.on('SIGTERM', () => { ${onTerm} });
  process.stdout.write('ready\\n');
  setInterval(() => {}, 1000);
`;
const LEAK = '=================================================================\\n'
  + '==4242==ERROR: LeakSanitizer: detected memory leaks\\n\\n'
  + 'Direct leak of 40 byte(s) in 1 object(s) allocated from:\\n'
  + '    #0 0x4d1e2f in operator new(unsigned long)\\n\\n'
  + 'SUMMARY: AddressSanitizer: 40 byte(s) leaked in 1 allocation(s).\\n';

test('a stop passes only when the program ends with exit code 0 and no sanitizer report', async () => {
  const cases = [
    { name: 'an orderly stop', onTerm: 'process.exit(0)', fails: null },
    { name: 'a leak report at exit', onTerm: `process.stderr.write('${LEAK}', () => process.exit(0))`,
      fails: /stand-in: a sanitizer report on its standard error:\n==4242==ERROR: LeakSanitizer: detected memory leaks\n[^]*SUMMARY: AddressSanitizer: 40 byte/ },
    { name: 'undefined behaviour', onTerm: `process.stderr.write('x.cpp:7:3: runtime error: signed integer overflow\\n', () => process.exit(0))`,
      fails: /a sanitizer report on its standard error:\nx\.cpp:7:3: runtime error: signed integer overflow/ },
    { name: 'an error exit', onTerm: `process.stderr.write('error: store: broken\\n', () => process.exit(1))`,
      fails: /stand-in ended with exit code 1, not with exit code 0; its standard error ends:\nerror: store: broken$/ },
    { name: 'no handler: the signal ends it', onTerm: `process.removeAllListeners('SIGTERM'); process.kill(process.pid, 'SIGTERM')`,
      fails: /stand-in ended by signal SIGTERM, not with exit code 0$/ },
    { name: 'no end', onTerm: '', fails: /stand-in did not end after SIGTERM$/, ms: 1000 },
  ];
  for (const c of cases) {
    const child = spawn(process.execPath, ['-e', standIn(c.onTerm)], { stdio: ['ignore', 'pipe', 'pipe'] });
    const w = watch(child);
    const deadline = Date.now() + 60000;
    while (!w.out.includes('ready') && !w.exited && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    assert.equal(w.out, 'ready\n', c.name);
    const got = await w.stop('stand-in', c.ms).then(() => null, (e) => e);
    if (c.fails) assert.match(got ? got.message : 'no failure', c.fails, c.name);
    else assert.equal(got, null, c.name);
    assert.ok(w.exited, c.name + ': the stand-in is gone');
  }
});
