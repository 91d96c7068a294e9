#!/usr/bin/env bash
# The whole GoogleTest suite again, with JUCE and the synth built under AddressSanitizer and
# UndefinedBehaviorSanitizer (gcc): any out-of-bounds access, use after free, leak or undefined
# arithmetic fails the stage. The allocation-counting test is not built here: it replaces malloc and
# pthread_mutex_lock itself, which would bypass the sanitizer's own interceptors.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build-asan"
jobs="$(nproc)"
started=$SECONDS

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
      -DOSKEL_SANITIZERS=address,undefined
cmake --build "$build" --parallel "$jobs"

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_init_order=1:detect_stack_use_after_return=0:verify_asan_link_order=0"

# JUCE opens libX11 itself and closes it when the process shuts down. Xlib keeps tables for its whole life
# (its resource-name quarks, filled when a mouse cursor is set up), and once the library is unmapped nothing
# points at them any more, so the leak check would report them, from an unknown module. Loading libX11 from
# the start keeps it mapped to the end, where those tables are still reachable and a real leak still shows.
# (The sanitizer's runtime then is not the first library loaded, which verify_asan_link_order=0 allows.)
cd "$build"
"$root/tests/support/with-test-display" env LD_PRELOAD=libX11.so.6 ctest --output-on-failure --parallel "$jobs"

echo "asan stage: $((SECONDS - started)) s"
