#!/usr/bin/env bash
# Start-up figures (see startup.py): exec to the first /api/state answer on a
# fresh settings folder, `version` alone and /bin/true, medians in ms.
set -euo pipefail
source "$(dirname "$0")/agent.bash"
python3 "$(dirname "$0")/startup.py" "$bench_bin"
