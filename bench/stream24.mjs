// Opens 24 event streams on /api/stream, waits for the first event on each,
// then switches the simulator's mains off and measures from that request to
// the moment each stream received the new state.
// Usage: node stream24.mjs PORT  -> prints "first_ms last_ms spread_ms"
import http from 'node:http';

const port = Number(process.argv[2]);
const streams = 24;
const host = `127.0.0.1:${port}`;
const agent = new http.Agent({ keepAlive: false, maxSockets: streams + 2 });
const deadline = setTimeout(() => {
  console.error('stream bench: timed out');
  process.exit(1);
}, 20000);

let requestAt = 0n;
const got = [];
const requests = [];

function open() {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: '/api/stream', agent, headers: { Host: host } }, (res) => {
      if (res.statusCode !== 200) return reject(new Error(`stream status ${res.statusCode}`));
      res.setEncoding('utf8');
      let first = false;
      let tail = '';
      res.on('data', (chunk) => {
        const now = process.hrtime.bigint();
        if (!first) {
          first = true;
          resolve();
        }
        if (requestAt === 0n) return;
        tail = (tail + chunk).slice(-4096);
        if (tail.includes('"on_battery"') && got.length < streams && !res.done) {
          res.done = true;
          got.push(now);
          if (got.length === streams) finish();
        }
      });
      res.on('error', reject);
    });
    req.on('error', reject);
    requests.push(req);
  });
}

function post(path, body) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      {
        host: '127.0.0.1',
        port,
        path,
        method: 'POST',
        agent,
        headers: { Host: host, 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) },
      },
      (res) => {
        res.resume();
        res.on('end', () => (res.statusCode === 200 ? resolve() : reject(new Error(`${path}: ${res.statusCode}`))));
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

function finish() {
  const ms = (t) => Number(t - requestAt) / 1e6;
  const first = ms(got.reduce((a, b) => (a < b ? a : b)));
  const last = ms(got.reduce((a, b) => (a > b ? a : b)));
  console.log(`${first.toFixed(3)} ${last.toFixed(3)} ${(last - first).toFixed(3)}`);
  clearTimeout(deadline);
  post('/api/sim', '{"mains":true}')
    .catch(() => {})
    .finally(() => {
      for (const r of requests) r.destroy();
      process.exit(0);
    });
}

await Promise.all(Array.from({ length: streams }, open));
requestAt = process.hrtime.bigint();
await post('/api/sim', '{"mains":false}');
