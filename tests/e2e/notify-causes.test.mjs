// A failed mail or Zalo connection named by its cause, in the page's language,
// by the real program against peers on this computer: a name that does not
// resolve (reserved never to), a port where nothing listens, a server that
// offers encryption and then speaks none. ORVANE_BIN gives the program; the
// tests fail without it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import net from 'node:net';
import { browserMissing, openBrowser, watchedPage, webDir } from './browser.mjs';
import { BIN, freePort, startAgent } from './agent.mjs';

const vi = JSON.parse(readFileSync(join(webDir, 'i18n', 'vi.json'), 'utf8'));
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
    const cases = [
      ['no-such-host.invalid', 587, 'notify.error.lookup'],
      ['127.0.0.1', closed, 'notify.error.refused'],
      ['127.0.0.1', tlsless.port, 'notify.error.tls'],
    ];
    for (const [host, port, key] of cases) {
      await put({ notify: { email: { enabled: true, host, port, user: '', from: 'ups@example.com', to: ['owner@example.com'] } } });
      await openSettings();
      await page.click('#n-mail-test');
      await page.waitForFunction((w) => document.getElementById('n-mail-message').textContent === w, vi[key], { timeout: 40000 })
        .catch(async () => assert.fail(`${host}:${port}: wanted "${vi[key]}", the page says "${await page.textContent('#n-mail-message')}"`));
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
