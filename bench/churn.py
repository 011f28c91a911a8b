# Idle connections that are opened again as soon as the agent drops them,
# against `run --sim` losing mains (--sim-outage, --on-battery 10, --grace 5),
# side by side with the same run unattacked. Figures:
#   churn.<run>.warn_s    outage_started to shutdown_warning, seconds
#   churn.<run>.action_s  outage_started to the (dry-run) action, seconds
#   churn.<run>.state_ms_median / _max  a new client's GET /api/state, from
#       connect to the whole answer, every 0.25 s during the outage
#   churn.<run>.state_timeouts  probes without an answer within 5 s
# Lines are stamped as they arrive from the agent's output, so the times do
# not depend on the log's one-second clock.
# Usage: python3 churn.py BINARY [CONNECTIONS] -> "<name> <value>" lines.
import os
import selectors
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import agentproc

binary = sys.argv[1]
conns = int(sys.argv[2]) if len(sys.argv) > 2 else int(os.environ.get("ORVANE_BENCH_CONNS", "600"))
OUTAGE_AT = 4  # seconds after start


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def probe(port):
    """ms for one GET /api/state on a new connection; None past 5 s."""
    t0 = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.settimeout(max(0.01, 5 - (time.monotonic() - t0)))
            s.sendall(b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % port)
            got = b""
            while True:
                s.settimeout(max(0.01, 5 - (time.monotonic() - t0)))
                b = s.recv(65536)
                if not b:
                    break
                got += b
            if not got.startswith(b"HTTP/1.1 200"):
                return None
    except OSError:
        return None
    return (time.monotonic() - t0) * 1000


def churn(port, n, stop):
    """Holds n idle connections; each one the agent closes is opened again."""
    sel = selectors.DefaultSelector()

    def open_one():
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect_ex(("127.0.0.1", port))
            sel.register(s, selectors.EVENT_READ)
        except OSError:
            s.close()

    for _ in range(n):
        open_one()
    while not stop.is_set():
        for key, _ in sel.select(timeout=0.2):
            s = key.fileobj
            try:
                data = s.recv(4096)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                data = b""
            if not data:
                sel.unregister(s)
                s.close()
                open_one()
    for key in list(sel.get_map().values()):
        key.fileobj.close()
    sel.close()


def run(attacked):
    folder = tempfile.mkdtemp(prefix="orvane-churn-")
    port = free_port()
    with open(os.path.join(folder, "config.json"), "w") as f:
        f.write('{"pollSeconds":2,"port":%d}\n' % port)
    p = subprocess.Popen([binary, "run", "--sim", "--dir", folder, "--sim-outage", "%ds" % OUTAGE_AT,
                          "--on-battery", "10", "--grace", "5"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    seen = {}
    lock = threading.Lock()

    def read_lines():
        for line in p.stdout:
            now = time.monotonic()
            for key, word in (("outage", "event: outage_started"), ("warn", "event: shutdown_warning"),
                              ("action", "event: action_")):
                if word in line:
                    with lock:
                        seen.setdefault(key, now)

    reader = threading.Thread(target=read_lines, daemon=True)
    reader.start()
    stop = threading.Event()
    attacker = None
    probes = []
    try:
        deadline = time.monotonic() + 30
        while probe(port) is None:
            if p.poll() is not None or time.monotonic() > deadline:
                sys.exit("bench: the agent did not answer on port %d" % port)
            time.sleep(0.05)
        if attacked:
            attacker = threading.Thread(target=churn, args=(port, conns, stop), daemon=True)
            attacker.start()
        deadline = time.monotonic() + OUTAGE_AT + 60
        while time.monotonic() < deadline:
            with lock:
                if "action" in seen:
                    break
                outage = "outage" in seen
            ms = probe(port)
            if outage:
                probes.append(ms)
            time.sleep(0.25)
    finally:
        stop.set()
        if attacker:
            attacker.join(timeout=10)
        agentproc.stop(p)
        shutil.rmtree(folder, ignore_errors=True)
    name = "churn.attacked" if attacked else "churn.unattacked"
    out = []
    if "outage" in seen:
        for key in ("warn", "action"):
            if key in seen:
                out.append("%s.%s_s %.2f" % (name, key, seen[key] - seen["outage"]))
    answered = [ms for ms in probes if ms is not None]
    if answered:
        out.append("%s.state_ms_median %.1f" % (name, statistics.median(answered)))
        out.append("%s.state_ms_max %.1f" % (name, max(answered)))
    out.append("%s.state_timeouts %d" % (name, len(probes) - len(answered)))
    return out


lines = []
lines += run(False)
lines += run(True)
print("churn.connections %d" % conns)
for line in lines:
    print(line)
