#!/usr/bin/env bash
# Builds the benchmark in release mode and prints its table (not part of the tests).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build-bench"

bash "$here/scripts/setup.sh" libbenchmark-dev
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target rsm_bench rsm_startup rsm_session_bench
# The team list's figures: a private PostgreSQL server for the run.
bash "$here/scripts/setup.sh" postgresql openssl
export RSM_TEST_PG_DIR=/tmp/rsm-postgres-bench RSM_PG_STATEMENTS=1
bash "$here/tests/support/postgres_cluster.sh" start "$RSM_TEST_PG_DIR" 39432 >/dev/null
trap 'bash "$here/tests/support/postgres_cluster.sh" stop "$RSM_TEST_PG_DIR"' EXIT
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
"$build/bench/rsm_bench" --benchmark_repetitions="${REPETITIONS:-3}" --benchmark_report_aggregates_only=true \
    --benchmark_display_aggregates_only=true "$@" 2>&1 | grep -v -E '_(mean|stddev|cv)'
# Sessions in tabs against the external client, on a private xrdp.
if command -v xrdp >/dev/null 2>&1 || [ -x /usr/sbin/xrdp ]; then
    "$build/bench/rsm_session_bench" 2>&1 | grep -v -E '^\[|_(mean|stddev|cv)'
fi
