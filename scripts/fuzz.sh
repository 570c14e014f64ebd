#!/usr/bin/env bash
# Builds the fuzz targets with clang in build/fuzz and runs each of them, as
# many at a time as there are processors.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]   (./test --fuzz SECONDS runs them all)
#   SECONDS   how long each target runs (default 30)
#   TARGET    only these, by name: frames, probe_reply, profile, text_codec, workbook, ...
# New inputs go to build/fuzz/corpus/<target> and are kept between runs; the seeds
# in fuzz/corpus/<target> are only read. A crash, leak, hang, undefined behaviour
# or broken property fails the run and leaves the reproducer in build/fuzz/findings/.
# After the workbook target, a sample of its inputs is checked with xlrd.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "fuzz.sh: SECONDS must be a number" >&2; exit 2; }
shift $(( $# > 0 ? 1 : 0 ))

scripts/deps.sh build fuzz
build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DQUILLET_FUZZ=ON -DQUILLET_WITH_APP=OFF \
      -DQUILLET_WITH_BENCH=OFF -DQUILLET_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target quillet_fuzz -j"$(nproc)"

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for bin in "$build"/bin/fuzz_*; do targets+=("${bin##*/fuzz_}"); done
fi
mkdir -p "$build/findings" "$build/logs"
export UBSAN_OPTIONS=print_stacktrace=1

# Each target runs on a processor of its own (libFuzzer uses one), as many at
# a time as there are processors, each for SECONDS: on two processors six
# targets take three rounds, and each gets the fuzzing it would get alone.
for name in "${targets[@]}"; do
  [[ -x "$build/bin/fuzz_$name" ]] || { echo "fuzz.sh: no target '$name'" >&2; exit 2; }
done
fuzz_one() {
  local name=$1 bin="$build/bin/fuzz_$1"
  mkdir -p "$build/corpus/$name"
  "$bin" "$build/corpus/$name" "fuzz/corpus/$name" -max_total_time="$seconds" -timeout=25 \
    -rss_limit_mb=2048 -artifact_prefix="$build/findings/$name-" -print_final_stats=1 >"$build/logs/$name.log" 2>&1
}
running=()
for name in "${targets[@]}"; do
  while [[ $(jobs -rp | wc -l) -ge $(nproc) ]]; do wait -n || true; done
  fuzz_one "$name" &
  running+=("$name:$!")
done

failed=()
for entry in "${running[@]}"; do
  name=${entry%%:*}
  bin="$build/bin/fuzz_$name"
  log="$build/logs/$name.log"
  if wait "${entry##*:}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz_$name: ${runs:-?} runs in ${seconds} s, nothing found"
  else
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$log" | head -n 5 || true
    reproducer=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    echo "fuzz_$name: FINDING; reproducer ${reproducer:-not written}; log $log"
    echo "  run it again with: $bin ${reproducer:-<file>}"
    failed+=("$name")
    continue
  fi

  if [[ "$name" == workbook ]]; then
    # xlrd reads a sample of the inputs' workbooks: the 20 newest inputs and the seeds.
    sample="$build/xls-sample"
    rm -rf "$sample" && mkdir -p "$sample"
    mapfile -t inputs < <(ls -t "$build/corpus/workbook"/* 2>/dev/null | head -n 20; ls fuzz/corpus/workbook/*)
    QUILLET_FUZZ_XLS_SAMPLE="$sample" "$bin" "${inputs[@]}" >"$build/logs/workbook-sample.log" 2>&1
    if ! /usr/bin/python3 fuzz/check_xls_sample.py "$sample"; then
      echo "fuzz_workbook: xlrd disagrees; workbooks and expected cells in $sample"
      failed+=("workbook (xlrd)")
    fi
  fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzzing found something in: ${failed[*]}" >&2
  exit 1
fi
