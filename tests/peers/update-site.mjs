// A loopback update site for the end-to-end tests: stable.json signed with
// the test key of testdata/update-key.json, its signature, and the files it
// names; answers can be replaced to play a broken site.
import http from 'node:http';
import crypto from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const key = JSON.parse(readFileSync(join(dirname(fileURLToPath(import.meta.url)), 'testdata', 'update-key.json'), 'utf8'));
export const publicKey = key.public;
const privateKey = crypto.createPrivateKey({
  key: Buffer.concat([Buffer.from('302e020100300506032b657004220420', 'hex'), Buffer.from(key.seed, 'base64')]),
  format: 'der', type: 'pkcs8',
});

export async function startUpdateSite() {
  const answers = new Map();
  const requests = [];
  let manifest = '';
  const server = http.createServer((req, res) => {
    requests.push({ method: req.method, url: req.url, agent: req.headers['user-agent'] });
    let body;
    if (req.url === '/u/stable.json') body = { status: 200, bytes: Buffer.from(manifest) };
    else if (req.url === '/u/stable.json.sig') body = { status: 200, bytes: Buffer.from(crypto.sign(null, Buffer.from(manifest), privateKey).toString('base64') + '\n') };
    else body = answers.get(req.url) || { status: 404, bytes: Buffer.alloc(0) };
    res.writeHead(body.status, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.bytes.length, Connection: 'close' });
    res.end(body.bytes);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = 'http://127.0.0.1:' + server.address().port + '/u';
  const site = {
    base, requests,
    // A release of version with one setup file whose size and digest are
    // those of bytes; the site serves served (the same bytes unless given).
    release(version, bytes, served = bytes) {
      const url = base + '/' + version + '/setup.exe';
      manifest = JSON.stringify({
        schema: 1, serial: 1, channel: 'stable', version, released: '2026-02-01T00:00:00Z',
        notes: { vi: base + '/notes/vi.html', en: base + '/notes/en.html' },
        files: [{ os: 'windows', arch: 'amd64', kind: 'setup', url, size: bytes.length, sha256: crypto.createHash('sha256').update(bytes).digest('hex') }],
      });
      answers.set('/u/' + version + '/setup.exe', { status: 200, bytes: Buffer.from(served) });
    },
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
  return site;
}
