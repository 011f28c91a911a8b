#!/usr/bin/env bash
# Idle connections opened again as fast as the agent drops them, while the
# simulator loses mains: the protective steps' delays and a new client's
# /api/state latency, attacked and unattacked side by side (see churn.py).
set -euo pipefail
source "$(dirname "$0")/agent.bash"
python3 "$(dirname "$0")/churn.py" "$bench_bin"
