#!/usr/bin/env bash
# Installs what is missing, builds a release build with the benchmarks and
# runs them; each prints its own figures.
#   scripts/bench.sh [device|export|window|archive|archive-window|central|startup|statistics|central-statistics|disclose|portal|yardsticks]...
#   (portal takes RECORDS SESSIONS REQUESTS from BENCH_PORTAL_ARGS, default "10000000 100 40")
#   (all by default; `yardsticks CASE...` runs those cases of it alone, e.g.
#   scripts/bench.sh yardsticks verify gaps)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build test bench
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_WITH_BENCH=ON >/dev/null
cmake --build build/release -j"$(nproc)" --target quillet-bench-device quillet-bench-export window_burst_bench quillet-bench-archive quillet-cli archive_window_bench quillet-bench-central quillet-bench-startup statistics_bench quillet-bench-central-statistics quillet-bench-disclose quillet-bench-portal quillet-portal quillet-bench-yardsticks quillet-bench-verify-floor quillet-bench-xlsx quillet-sim quillet_lang_files
which=("$@")
[[ ${#which[@]} -eq 0 ]] && which=(device export window archive archive-window central startup statistics central-statistics disclose portal yardsticks)
# The cases of the yardsticks benchmark named after it, if any.
cases=()
for i in "${!which[@]}"; do
  if [[ "${which[$i]}" == yardsticks ]]; then
    cases=("${which[@]:$((i + 1))}")
    which=("${which[@]:0:$((i + 1))}")
    break
  fi
done
# The window archives what it downloads: into a folder of the benchmark's own.
bench_data=$(mktemp -d)
trap 'rm -rf "$bench_data"' EXIT
for b in "${which[@]}"; do
  case "$b" in
    device) echo "== device link: 10,000 records in one burst through a pseudo-terminal"
            build/release/bin/quillet-bench-device ;;
    export) echo "== workbook: 65,535 rows x 14 columns, against python3-xlwt"
            build/release/bin/quillet-bench-export ;;
    window) echo "== window: a 10,000-record burst into the list"
            QT_QPA_PLATFORM=offscreen build/release/bin/window_burst_bench 2>/dev/null ;;
    archive) echo "== archive: a 10,000-record burst, then 1,000,000 records generated through the writer: size, a month, the log's proofs, verify"
             build/release/bin/quillet-bench-archive 1000000 build/release/bin/quillet-cli ;;
    archive-window)
            echo "== archive window: 1,000,000 archived records (made once in /tmp), exports against openpyxl"
            QT_QPA_PLATFORM=offscreen build/release/bin/archive_window_bench 2>/dev/null ;;
    central) echo "== central archive: push of 1,000,000 records beside COPY of the same rows (fsync on), then a month of one instrument, then the instruments' overview"
            QUILLET_TEST_PG_DURABLE=1 tests/central/with_server.sh "$PWD" build/release/bin/quillet-bench-central ;;
    startup) echo "== start-up: quillet-cli against sqlite3, alone and listing a month of 1,000,000 records"
            build/release/bin/quillet-bench-startup build/release/bin/quillet-cli ;;
    statistics)
            echo "== statistics: every statistic of the window over 1,000,000 records (made once in /tmp), the monthly report"
            QT_QPA_PLATFORM=offscreen build/release/bin/statistics_bench 2>/dev/null ;;
    central-statistics)
            echo "== central statistics: 10,000,000 records generated on the server"
            tests/central/with_server.sh "$PWD" build/release/bin/quillet-bench-central-statistics ;;
    disclose)
            echo "== disclosure package: one instrument's 10,000 records with their proofs (archive made once in /tmp), then checked"
            build/release/bin/quillet-bench-disclose build/release/bin/quillet-cli ;;
    portal) echo "== discovery portal: 100 sessions at once over 10,000,000 records generated on the server"
            # shellcheck disable=SC2086
            tests/central/with_server.sh "$PWD" build/release/bin/quillet-bench-portal ${BENCH_PORTAL_ARGS:-} ;;
    yardsticks)
            echo "== yardsticks: each statistic, listing and check beside the engine's own cost on 1,000,000 records (made once in /tmp)"
            build/release/bin/quillet-bench-yardsticks build/release/bin "${cases[@]}" ;;
    *) echo "bench: unknown benchmark '$b'" >&2; exit 2 ;;
  esac
done
