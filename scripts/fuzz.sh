#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, in a build folder of their own, and runs each for a
# bounded time (TARVELO_FUZZ_SECONDS, 20 by default). A crash or a broken invariant fails the run
# and leaves the input that caused it in build-fuzz/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds=${TARVELO_FUZZ_SECONDS:-20}
dir=build-fuzz
targets=(fuzz_params fuzz_params_context)

mkdir -p "$dir"
cmake -S . -B "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVELO_BENCHMARK=OFF -DTARVELO_WERROR=ON >"$dir/configure.log" 2>&1 || {
    cat "$dir/configure.log" >&2
    exit 1
}
cmake --build "$dir" -j2 --target "${targets[@]}" >"$dir/build.log" 2>&1 || {
    cat "$dir/build.log" >&2
    exit 1
}
for target in "${targets[@]}"; do
    corpus="$dir/corpus/$target"
    mkdir -p "$corpus"
    if ! "$dir/tests/fuzz/$target" -max_total_time="$seconds" -artifact_prefix="$dir/" "$corpus" \
        >"$dir/$target.log" 2>&1; then
        tail -40 "$dir/$target.log" >&2
        echo "fuzz.sh: $target falhou (entrada em $dir/)" >&2
        exit 1
    fi
    echo "fuzz.sh: $target: $(grep -o 'Done [0-9]* runs' "$dir/$target.log" | tail -1)" >&2
done
