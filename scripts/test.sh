#!/usr/bin/env bash
# Runs every test of the normal and the sanitizer tree, then a short fuzz run of each fuzz target.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

for tree in build build-asan; do
  echo "== tests in $tree"
  ctest --test-dir "$root/$tree" --no-tests=error --output-on-failure -j "$jobs"
done

fuzz_seconds="${CORVALEN_FUZZ_SECONDS:-10}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for fuzzer in "$root"/build-fuzz/*/*_fuzz; do
  [ -x "$fuzzer" ] || continue
  name="$(basename "$fuzzer" _fuzz)"
  library="$(basename "$(dirname "$fuzzer")")"
  corpus="$work/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "$root/$library/fuzz/corpus/$name" ] && seeds=("$root/$library/fuzz/corpus/$name")
  echo "== fuzzing $name for ${fuzz_seconds}s"
  if ! "$fuzzer" -max_total_time="$fuzz_seconds" -max_len=4096 "$corpus" "${seeds[@]}" \
      2>"$work/$name.log"; then
    tail -50 "$work/$name.log"
    exit 1
  fi
  tail -1 "$work/$name.log"
done
