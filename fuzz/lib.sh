# Shared by the fuzz/<area>/run.sh scripts: the clang fuzzing build and a
# loop that runs targets for a while each. Source it from the repository root.
# (apt-get install clang-16 libclang-rt-16-dev; fuzz/core/run.sh says why the
# extra flags are needed.)
build=${QUOR_FUZZ_BUILD_DIR:-build/fuzz}

configure_fuzz_build() {
  CC=${QUOR_FUZZ_CC:-clang-16} CXX=${QUOR_FUZZ_CXX:-clang++-16} cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -D__cpp_concepts=202002L -Wno-builtin-macro-redefined" \
    -DQUOR_SANITIZE=ON -DQUOR_FUZZ=ON -DQUOR_TESTS=OFF -DQUOR_BENCH=OFF >/dev/null
}

# run_fuzz_targets SECONDS MAX_LEN TARGET...: a target named <area>_... lives
# in fuzz/<area>/; its committed seeds, when it has any, in
# fuzz/<area>/corpus/<target>/.
run_fuzz_targets() {
  local seconds=$1 max_len=$2
  shift 2
  configure_fuzz_build
  cmake --build "$build" -j "${QUOR_JOBS:-4}" --target "$@"
  local t corpus seeds
  for t in "$@"; do
    corpus="$build/corpus/$t"
    mkdir -p "$corpus"
    seeds=()
    [[ -d "fuzz/${t%%_*}/corpus/$t" ]] && seeds=("fuzz/${t%%_*}/corpus/$t")
    echo "== $t for ${seconds}s"
    "$build/fuzz/${t%%_*}/$t" -max_total_time="$seconds" -max_len="$max_len" "$corpus" "${seeds[@]}"
  done
}
