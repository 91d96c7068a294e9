#!/usr/bin/env bash
# Fuzzes for a minute: the state loader (state_fuzzer, seeds in tests/fuzz/corpus) and the offline renderer's
# MIDI file reader (midi_fuzzer, seeds in tests/fuzz/midi_corpus), half the time each, with clang's libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer. Only the fuzzers and the code they link are built, at -O1
# with line tables only (enough for symbolised stacks, far less to compile and link than full debug info).
# Each fuzzer grows a copy of its seeds inside the build folder (kept between runs, never written back to the
# repository). A crash, a sanitizer report, a JUCE assertion, a broken check of the harness or an input that
# runs longer than 10 s fails the stage; the input that did it is kept in build-fuzz/artifacts for replay:
# build-fuzz/tests/fuzz/state_fuzzer <file> (or midi_fuzzer for the files named midi-*).
# OSKEL_FUZZ_SECONDS is the fuzzing time of the whole stage (default 60), shared evenly by the targets;
# OSKEL_FUZZ_TARGETS picks them ("state midi" by default).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build-fuzz"
jobs="$(nproc)"
seconds="${OSKEL_FUZZ_SECONDS:-60}"
read -r -a targets <<<"${OSKEL_FUZZ_TARGETS:-state midi}"
started=$SECONDS

for target in "${targets[@]}"; do
    if [[ "$target" != state && "$target" != midi ]]; then
        echo "fuzz stage: unknown target '$target' (state or midi)" >&2
        exit 2
    fi
done
perTarget=$((seconds / ${#targets[@]}))
((perTarget >= 1)) || perTarget=1

flags="-O1 -gline-tables-only -DNDEBUG"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
      -DOSKEL_BUILD_FUZZER=ON -DOSKEL_BUILD_TESTS=OFF -DOSKEL_SANITIZERS=address,undefined
cmake --build "$build" --parallel "$jobs" --target "${targets[@]/%/_fuzzer}"
built=$SECONDS
echo "fuzz stage: build took $((built - started)) s"

artifacts="$build/artifacts"
mkdir -p "$artifacts"

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
if [[ -f "$root/tests/stages/lsan.supp" ]]; then
    export LSAN_OPTIONS="suppressions=$root/tests/stages/lsan.supp:print_suppressions=0"
fi

failed=()
for target in "${targets[@]}"; do
    # The state fuzzer keeps the folder and file names it always had, so a grown corpus carries on.
    case "$target" in
        state) corpus="$build/corpus"; seeds="$root/tests/fuzz/corpus"; dict="$root/tests/fuzz/state.dict"
               maxLen=4096; prefix="$artifacts/"; log="$build/fuzz.log" ;;
        midi)  corpus="$build/midi-corpus"; seeds="$root/tests/fuzz/midi_corpus"; dict="$root/tests/fuzz/midi.dict"
               maxLen=8192; prefix="$artifacts/midi-"; log="$build/midi-fuzz.log" ;;
    esac
    mkdir -p "$corpus"
    cp "$seeds"/* "$corpus/"

    status=0
    fuzzStarted=$SECONDS
    "$build/tests/fuzz/${target}_fuzzer" "$corpus" -dict="$dict" \
        -max_total_time="$perTarget" -max_len="$maxLen" -timeout=10 \
        -artifact_prefix="$prefix" -print_final_stats=1 >"$log" 2>&1 || status=$?

    grep -E "^(Done|stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb|INFO: seed corpus)|ERROR|(state|midi) fuzzer:|SUMMARY" "$log" || true
    echo "fuzz stage: $target fuzzed for $((SECONDS - fuzzStarted)) s, corpus now $(ls "$corpus" | wc -l) inputs"

    if ((status != 0)); then
        tail -n 60 "$log"
        echo "fuzz stage: $target FAILED (exit $status), inputs kept in $artifacts"
        failed+=("$target:$status")
    fi
done

if ((${#failed[@]} != 0)); then
    echo "fuzz stage: FAILED (${failed[*]})"
    status="${failed[0]#*:}"
    exit "$status"
fi
echo "fuzz stage: no findings, $((SECONDS - started)) s in all"
