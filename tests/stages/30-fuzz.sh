#!/usr/bin/env bash
# Fuzzes the state loader for a minute: clang with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer,
# starting from the seed states in tests/fuzz/corpus. Only the fuzzer and the synth's shared code are built,
# at -O1 with line tables only (enough for symbolised stacks, far less to compile and link than full debug
# info). The fuzzer grows a copy of the seeds inside the build folder (kept between runs, never written back
# to the repository). A crash, a sanitizer report, a JUCE assertion or a broken state check fails the stage;
# the input that did it is kept in build-fuzz/artifacts for replay: build-fuzz/tests/fuzz/state_fuzzer <file>.
# OSKEL_FUZZ_SECONDS changes the fuzzing time (default 60).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build-fuzz"
jobs="$(nproc)"
seconds="${OSKEL_FUZZ_SECONDS:-60}"
started=$SECONDS

flags="-O1 -gline-tables-only -DNDEBUG"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
      -DOSKEL_BUILD_FUZZER=ON -DOSKEL_BUILD_TESTS=OFF -DOSKEL_SANITIZERS=address,undefined
cmake --build "$build" --parallel "$jobs" --target state_fuzzer
built=$SECONDS
echo "fuzz stage: build took $((built - started)) s"

corpus="$build/corpus"
artifacts="$build/artifacts"
mkdir -p "$corpus" "$artifacts"
cp "$root"/tests/fuzz/corpus/* "$corpus/"

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
if [[ -f "$root/tests/stages/lsan.supp" ]]; then
    export LSAN_OPTIONS="suppressions=$root/tests/stages/lsan.supp:print_suppressions=0"
fi

log="$build/fuzz.log"
status=0
"$build/tests/fuzz/state_fuzzer" "$corpus" -dict="$root/tests/fuzz/state.dict" \
    -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -artifact_prefix="$artifacts/" -print_final_stats=1 >"$log" 2>&1 || status=$?

grep -E "^(Done|stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb|INFO: seed corpus)|ERROR|state fuzzer:|SUMMARY" "$log" || true
echo "fuzz stage: fuzzed for $((SECONDS - built)) s, corpus now $(ls "$corpus" | wc -l) inputs"

if ((status != 0)); then
    tail -n 60 "$log"
    echo "fuzz stage: FAILED (exit $status), inputs kept in $artifacts"
    exit "$status"
fi
echo "fuzz stage: no findings, $((SECONDS - started)) s in all"
