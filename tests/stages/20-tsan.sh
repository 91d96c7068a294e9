#!/usr/bin/env bash
# The tests where threads really run at once (the test room tests/threads, whose tests carry the CTest label
# "threads"), with JUCE and the synth built under ThreadSanitizer: any data race between the orbit view, the
# keyboard, the knobs, the HRTF's background fit, a teardown and the audio callback fails the stage.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build-tsan"
jobs="$(nproc)"
started=$SECONDS

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
      -DOSKEL_SANITIZERS=thread
# Only that room is built; the other rooms' tests show up as not built and carry no such label.
cmake --build "$build" --parallel "$jobs" --target thread_tests

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

# ThreadSanitizer needs its shadow memory where the kernel's address randomisation may put libraries;
# running without randomisation keeps it working on kernels with many random mmap bits.
cd "$build"
"$root/tests/support/with-test-display" setarch "$(uname -m)" -R \
    ctest --output-on-failure --parallel "$jobs" -L threads --no-tests=error

echo "tsan stage: $((SECONDS - started)) s"
