#!/usr/bin/env python3
"""A simulated run used as a browser uses it: <port> <settings folder>. Prints what is wrong."""
import gzip, http.client, json, os, sys
port, folder = int(sys.argv[1]), sys.argv[2]
origin = "http://127.0.0.1:%d" % port
problems = []
def ask(method, path, body=None, headers=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    c.request(method, path, body=body, headers=headers or {})
    r = c.getresponse()
    return c, r
# The page, in Vietnamese first.
c, r = ask("GET", "/", headers={"Accept-Language": "vi"})
page = r.read()
if r.status != 200 or b"<html" not in page.lower() or "text/html" not in (r.getheader("Content-Type") or ""):
    problems.append("the page: %d %s %r" % (r.status, r.getheader("Content-Type"), page[:120]))
c.close()
# A file the page loads, asked for compressed as browsers do.
files = [p for p in __import__("re").findall(rb'(?:src|href)="/?([^"?#:]+\.(?:js|css))"', page)]
if not files:
    problems.append("the page names no script or style file")
else:
    name = "/" + files[0].decode()
    c, r = ask("GET", name, headers={"Accept-Encoding": "gzip"})
    raw = r.read()
    plain = raw
    if r.getheader("Content-Encoding") == "gzip":
        try:
            plain = gzip.decompress(raw)
        except Exception as e:
            problems.append("%s: a broken gzip body: %s" % (name, e))
    else:
        problems.append("%s: not compressed: Content-Encoding %s" % (name, r.getheader("Content-Encoding")))
    if r.status != 200 or len(plain) == 0 or "Accept-Encoding" not in (r.getheader("Vary") or ""):
        problems.append("%s: %d, %d bytes, Vary %s" % (name, r.status, len(plain), r.getheader("Vary")))
    c.close()
# The first document of the event stream.
c, r = ask("GET", "/api/stream", headers={"Accept": "text/event-stream"})
if r.status != 200 or not (r.getheader("Content-Type") or "").startswith("text/event-stream"):
    problems.append("the event stream: %d %s" % (r.status, r.getheader("Content-Type")))
else:
    lines = []
    while True:
        line = r.fp.readline()
        if not line or line in (b"\n", b"\r\n"):
            break
        lines.append(line.decode().rstrip("\r\n"))
    data = "".join(l[5:].lstrip() for l in lines if l.startswith("data:"))
    try:
        doc = json.loads(data)
        if "state" not in json.dumps(doc):
            problems.append("the first event holds no state: %s" % data[:200])
    except ValueError:
        problems.append("the first event is not JSON: %r" % lines)
c.close()
# A settings save, as the settings page sends it.
shop = "Cửa hàng Điện Máy Xanh"
body = json.dumps({"support": {"name": shop}}, ensure_ascii=False).encode()
c, r = ask("PUT", "/api/settings", body=body,
           headers={"Content-Type": "application/json", "Origin": origin})
answer = r.read().decode(errors="replace")
if r.status != 200:
    problems.append("the settings save: %d %s" % (r.status, answer))
c.close()
try:
    stored = json.load(open(os.path.join(folder, "config.json"), encoding="utf-8"))
    if stored.get("support", {}).get("name") != shop:
        problems.append("config.json in %s holds support %s" % (folder, stored.get("support")))
except (OSError, ValueError) as e:
    problems.append("config.json in %s: %s" % (folder, e))
left = [n for n in os.listdir(folder) if n.endswith(".tmp")]
if left:
    problems.append("the save left %s in %s" % (left, folder))
c, r = ask("GET", "/api/settings")
got = r.read().decode()
if shop not in got:
    problems.append("the saved name is not read back: %s" % got[:300])
c.close()
# A history export.
c, r = ask("GET", "/api/export/history.csv?range=1h")
csv = r.read().decode(errors="replace")
rows = [l for l in csv.splitlines() if l.strip()]
if r.status != 200 or "text/csv" not in (r.getheader("Content-Type") or "") or \
        "attachment" not in (r.getheader("Content-Disposition") or "") or len(rows) < 2:
    problems.append("the history export: %d %s %s %r" % (r.status, r.getheader("Content-Type"),
                                                        r.getheader("Content-Disposition"), csv[:300]))
c.close()
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
