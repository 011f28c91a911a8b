// A failed mail or Zalo connection named by its cause, in the page's language,
// by the real program against peers on this computer: a name that does not
// resolve (reserved never to), a port where nothing listens, a server that
// offers encryption and then speaks none; and a mail server that says no at a
// step of its dialogue, named with the step, its reply and what to check.
// ORVANE_BIN gives the program; the tests fail without it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import net from 'node:net';
import { browserMissing, openBrowser, watchedPage, webDir } from './browser.mjs';
import { BIN, freePort, startAgent } from './agent.mjs';

const vi = JSON.parse(readFileSync(join(webDir, 'i18n', 'vi.json'), 'utf8'));
const en = JSON.parse(readFileSync(join(webDir, 'i18n', 'en.json'), 'utf8'));
const opts = { timeout: 120000 };

// An SMTP server that offers STARTTLS and then answers the handshake with text.
async function notTLS() {
  const sockets = new Set();
  const server = net.createServer((s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
    s.on('error', () => {});
    s.write('220 ready\r\n');
    let buf = '';
    let started = false;
    s.on('data', (d) => {
      // The client's first handshake message gets a line of text in answer.
      if (started) { s.end('this is no TLS at all\r\n'); return; }
      buf += d.toString('latin1');
      let nl;
      while ((nl = buf.indexOf('\r\n')) >= 0) {
        const line = buf.slice(0, nl).toUpperCase();
        buf = buf.slice(nl + 2);
        if (line.startsWith('EHLO')) s.write('250-hello\r\n250 STARTTLS\r\n');
        else if (line === 'STARTTLS') { s.write('220 go ahead\r\n'); started = true; }
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    close: () => new Promise((resolve) => { for (const s of sockets) s.destroy(); server.close(resolve); }),
  };
}

// A plain SMTP peer that plays the given replies: the first line at once, then
// one per line the client sends, until they run out.
async function scripted(greeting, replies) {
  const sockets = new Set();
  const server = net.createServer((s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
    s.on('error', () => {});
    s.write(greeting);
    let buf = '';
    let next = 0;
    s.on('data', (d) => {
      buf += d.toString('latin1');
      let nl;
      while ((nl = buf.indexOf('\r\n')) >= 0) {
        buf = buf.slice(nl + 2);
        if (next < replies.length) s.write(replies[next++]);
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    close: () => new Promise((resolve) => { for (const s of sockets) s.destroy(); server.close(resolve); }),
  };
}

// The real SMTP server of the mail sender's tests (aiosmtpd), unencrypted on
// this computer, with its extra arguments.
async function realServer(args) {
  const child = spawn('/usr/bin/python3', [join(import.meta.dirname, '..', 'peers', 'smtp_server.py'), '--mode', 'plain', '--lifetime', '100', ...args],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const closed = new Promise((resolve) => child.on('close', resolve));
  const port = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('the SMTP server did not start')), 20000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /READY (\d+)/.exec(out);
      if (m) { clearTimeout(timer); resolve(Number(m[1])); }
    });
    child.on('error', (e) => { clearTimeout(timer); reject(e); });
  });
  return { port, close: async () => { child.stdin.end(); await closed; } };
}

const fillIn = (text, vars) => text.replace(/\{(\w+)\}/g, (_, k) => String(vars[k]));

test('a mail server that says no names its step, its reply and what to check, on the test\'s line and the channel\'s status', opts, async () => {
  const reason = (!BIN ? 'ORVANE_BIN is not set' : !existsSync(BIN) ? 'no program at ' + BIN : '') || await browserMissing();
  if (reason) assert.fail(reason);
  const greeting = '554 5.3.2 mx.example.net: this network is not served';
  const hello = '250 fake.example SIZE 1000000 8BITMIME';
  const peers = [];
  const agent = await startAgent({}, ['--mail-plain']);
  let browser = null;
  const put = async (change) => {
    const r = await fetch(agent.url + 'api/settings', {
      method: 'PUT', headers: { 'Content-Type': 'application/json', Origin: agent.url.replace(/\/$/, '') },
      body: JSON.stringify(change), signal: AbortSignal.timeout(10000),
    });
    assert.equal(r.status, 200, await r.text());
  };
  try {
    peers.push(await scripted(greeting + '\r\n', []));
    peers.push(await scripted('220 fake.example ready\r\n', ['250-fake.example\r\n250-SIZE 1000000\r\n250 8BITMIME\r\n']));
    peers.push(await realServer(['--refuse-mail', '553 5.7.1 Sender address rejected: not owned by user']));
    browser = await openBrowser();
    const { page, problems } = await watchedPage(browser.context);
    // [the peer, the sign-in, the step, the words of the step, the reply, the words of what to check]
    const cases = [
      [peers[0], '', 'notify.mail.step.greeting', greeting, 'notify.mail.check.greeting'],
      [peers[1], 'ups@example.com', 'notify.mail.step.signin.no_signin', hello, 'notify.mail.check.signin.no_signin'],
      [peers[2], '', 'notify.mail.step.sender', '553 5.7.1 Sender address rejected: not owned by user', 'notify.mail.check.sender'],
    ];
    await page.goto(agent.url);
    for (const lang of ['vi', 'en']) {
      const cat = lang === 'vi' ? vi : en;
      await page.evaluate((l) => localStorage.setItem('orvane.lang', l), lang);
      for (const [peer, user, step, reply, check] of cases) {
        const email = { enabled: true, host: '127.0.0.1', port: peer.port, user, from: 'ups@example.com', to: ['owner@example.com'] };
        if (user) email.password = 'secret';
        await put({ notify: { email } });
        // A fresh load each time: the same address again would only move to its anchor.
        await page.goto('about:blank');
        await page.goto(agent.url + '#settings');
        await page.waitForFunction(() => window.settingsForm && settingsForm.settings && settingsForm.savedForm &&
          !settingsForm.settingsLoading && !document.body.classList.contains('booting'), null, { timeout: 30000 });
        const want = [cat[step], fillIn(cat['notify.mail.reply'], { reply }), cat[check]].join(' ');
        await page.click('#n-mail-test');
        await page.waitForFunction((w) => document.getElementById('n-mail-message').textContent === w, want, { timeout: 40000 })
          .catch(async () => assert.fail(`${lang} ${step}: wanted "${want}", the page says "${await page.textContent('#n-mail-message')}"`));
        // The channel's status line says the same after the time.
        await page.waitForFunction((w) => document.getElementById('n-mail-status').textContent.endsWith(w), want, { timeout: 10000 })
          .catch(async () => assert.fail(`${lang} ${step}: the status line says "${await page.textContent('#n-mail-status')}"`));
      }
    }
    assert.deepEqual(problems, []);
  } finally {
    if (browser) await browser.close();
    await agent.stop();
    for (const p of peers) await p.close();
  }
});

test('a failed test message names why the connection failed', opts, async () => {
  const reason = (!BIN ? 'ORVANE_BIN is not set' : !existsSync(BIN) ? 'no program at ' + BIN : '') || await browserMissing();
  if (reason) assert.fail(reason);
  const closed = await freePort();  // nothing listens there once freePort has let it go
  const tlsless = await notTLS();
  const agent = await startAgent({}, ['--zalo-api', 'http://127.0.0.1:' + closed]);
  let browser = null;
  const put = async (change) => {
    const r = await fetch(agent.url + 'api/settings', {
      method: 'PUT', headers: { 'Content-Type': 'application/json', Origin: agent.url.replace(/\/$/, '') },
      body: JSON.stringify(change), signal: AbortSignal.timeout(10000),
    });
    assert.equal(r.status, 200, await r.text());
  };
  try {
    browser = await openBrowser();
    const { page, problems } = await watchedPage(browser.context);
    const openSettings = async () => {
      // A fresh load each time: the same address again would only move to its anchor.
      await page.goto('about:blank');
      await page.goto(agent.url + '#settings');
      await page.waitForFunction(() => window.settingsForm && settingsForm.settings && settingsForm.savedForm &&
        !settingsForm.settingsLoading && !document.body.classList.contains('booting'), null, { timeout: 30000 });
    };
    // [host, port, the words: a failed connection its cause's, a failed encryption its step's and what to check]
    const cases = [
      ['no-such-host.invalid', 587, vi['notify.error.lookup']],
      ['127.0.0.1', closed, vi['notify.error.refused']],
      ['127.0.0.1', tlsless.port, vi['notify.mail.step.encryption'] + ' ' + vi['notify.mail.check.encryption']],
    ];
    for (const [host, port, want] of cases) {
      await put({ notify: { email: { enabled: true, host, port, user: '', from: 'ups@example.com', to: ['owner@example.com'] } } });
      await openSettings();
      await page.click('#n-mail-test');
      await page.waitForFunction((w) => document.getElementById('n-mail-message').textContent === w, want, { timeout: 40000 })
        .catch(async () => assert.fail(`${host}:${port}: wanted "${want}", the page says "${await page.textContent('#n-mail-message')}"`));
    }
    // Zalo's service where nothing listens: the bot's own line says so.
    await put({ notify: { zalo: { token: 'zalo-token-0001' } } });
    await openSettings();
    await page.click('#n-zalo-pair');
    await page.waitForFunction((w) => document.getElementById('n-zalo-message').textContent === w, vi['notify.error.refused'], { timeout: 40000 })
      .catch(async () => assert.fail(`zalo: the page says "${await page.textContent('#n-zalo-message')}"`));
    assert.deepEqual(problems, []);
  } finally {
    if (browser) await browser.close();
    await agent.stop();
    await tlsless.close();
  }
});
