#!/usr/bin/env bash
# The tests where the message thread and the audio thread really run at once (every test with
# "Concurrency" in its name), with JUCE and the synth built under ThreadSanitizer: any data race between
# the orbit view, the keyboard, the knobs and the audio callback fails the stage.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build-tsan"
jobs="$(nproc)"
started=$SECONDS

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
      -DOSKEL_SANITIZERS=thread
# Only the two rooms that hold such tests; the other rooms' tests show up as not built and are not selected.
cmake --build "$build" --parallel "$jobs" --target processor_tests reliability_tests

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

# ThreadSanitizer needs its shadow memory where the kernel's address randomisation may put libraries;
# running without randomisation keeps it working on kernels with many random mmap bits.
cd "$build"
"$root/tests/support/with-test-display" setarch "$(uname -m)" -R \
    ctest --output-on-failure --parallel "$jobs" -R Concurrency --no-tests=error

echo "tsan stage: $((SECONDS - started)) s"
