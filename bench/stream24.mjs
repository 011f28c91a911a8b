// Opens 24 event streams on /api/stream, waits for the first event on each,
// then switches the simulator's mains off. The change exists once the agent
// has read it from the UPS (at its next poll), so delivery is measured from
// the reading's own time (ups.time in the state) to the moment each stream
// received it; the wait from the request to that poll is printed apart.
// Usage: node stream24.mjs PORT  -> prints "first_ms last_ms spread_ms request_ms"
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
const delivered = [];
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
        const wall = performance.timeOrigin + performance.now();
        if (!first) {
          first = true;
          resolve();
        }
        if (requestAt === 0n) return;
        tail = (tail + chunk).slice(-4096);
        if (tail.includes('"on_battery"') && got.length < streams && !res.done) {
          res.done = true;
          got.push(now);
          const ev = tail.slice(tail.lastIndexOf('data: ', tail.indexOf('"on_battery"')) + 6);
          try {
            const read = Date.parse(JSON.parse(ev.slice(0, ev.indexOf('\n'))).ups.time);
            delivered.push(wall - read);
          } catch {
            delivered.push(NaN);
          }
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
  const request = ms(got.reduce((a, b) => (a > b ? a : b)));
  const first = Math.min(...delivered);
  const last = Math.max(...delivered);
  console.log(`${first.toFixed(3)} ${last.toFixed(3)} ${(last - first).toFixed(3)} ${request.toFixed(3)}`);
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
