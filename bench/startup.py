# Start-up: from exec to the first /api/state answer of `run --sim` on a fresh
# settings folder, and for reference `version` alone and /bin/true. Each is
# the median of ORVANE_BENCH_RUNS runs (11 by default). The answer is polled
# every half millisecond with a plain HTTP/1.1 request on a new connection, so
# the figure is late by at most that.
# Usage: python3 startup.py BINARY -> prints "<name> <value>" lines.
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import agentproc

binary = sys.argv[1]
runs = int(os.environ.get("ORVANE_BENCH_RUNS", "11"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def answered(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            s.sendall(b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % port)
            head = s.recv(64)
            return head.startswith(b"HTTP/1.1 200")
    except OSError:
        return False


def first_answer_ms():
    folder = tempfile.mkdtemp(prefix="orvane-startup-")
    try:
        port = free_port()
        with open(os.path.join(folder, "config.json"), "w") as f:
            f.write('{"pollSeconds":2,"port":%d}\n' % port)
        t0 = time.monotonic_ns()
        p = subprocess.Popen([binary, "run", "--sim", "--dir", folder],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        try:
            while not answered(port):
                if p.poll() is not None:
                    sys.exit("bench: the agent ended before it answered (exit %d)" % p.returncode)
                if time.monotonic() > deadline:
                    sys.exit("bench: the agent did not answer on port %d" % port)
                time.sleep(0.0005)
            return (time.monotonic_ns() - t0) / 1e6
        finally:
            agentproc.stop(p)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def exec_ms(argv):
    t0 = time.monotonic_ns()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return (time.monotonic_ns() - t0) / 1e6


def median(f):
    f()  # one run first, so the program's pages are in the page cache
    return statistics.median(f() for _ in range(runs))


true = shutil.which("true") or "/bin/true"
figures = {
    "startup.runs": runs,
    "startup.true_ms": median(lambda: exec_ms([true])),
    "startup.version_ms": median(lambda: exec_ms([binary, "version"])),
    "startup.first_state_ms": median(first_answer_ms),
}
for name, value in figures.items():
    print(f"{name} {value:.1f}" if isinstance(value, float) else f"{name} {value}")
