# Shared by the Python benchmarks: the end of an agent they started.
import signal
import subprocess


def stop(p):
    """Asks the agent to stop, as Ctrl+C does; kills it after 30 s."""
    p.send_signal(signal.SIGINT)
    try:
        p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
