#!/usr/bin/env bash
# The suite's developer commands: run, test, tsan, bench, fuzz.
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
jobs=${VARONTE_JOBS:-$(nproc 2>/dev/null || echo 2)}

install_packages() {
  local missing=()
  while read -r pkg; do
    case "$pkg" in ''|'#'*) continue ;; esac
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done < deps/debian-packages.txt
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "dev.sh: installing ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

configure() { # build-dir cmake-args...
  local dir=$1; shift
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    # Paths relative to the checkout, so clones and work trees share one cache; the test
    # programs' precompiled header is cached only with this sloppiness.
    export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=pch_defines,time_macros
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
}

# The build trees of the README's commands, each with its flags.
configure_tree() { # release | bench | fuzz
  case "$1" in
    release) configure build/release -DCMAKE_BUILD_TYPE=Release -DVARONTE_TESTS=OFF ;;
    bench) configure build/bench -DCMAKE_BUILD_TYPE=Release -DVARONTE_TESTS=OFF -DVARONTE_BENCH=ON ;;
    fuzz) CC=clang CXX=clang++ configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARONTE_TESTS=OFF -DVARONTE_FUZZ=ON ;;
  esac
}

# True when a benchmark program's output reports a benchmark that failed (SkipWithError).
bench_errors() { # log
  grep -qE "ERROR OCCURRED|\"error_occurred\": true" "$1"
}

# Called after starting a program in the background: while as many run as jobs, waits for one.
running=0
throttle() {
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
}

cmd=${1:-help}
[ $# -gt 0 ] && shift
case "$cmd" in
  test)
    install_packages
    configure build/test -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DVARONTE_SANITIZE=ON
    cmake --build build/test -j "$jobs"
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    ctest --test-dir build/test --output-on-failure --timeout 900 -j "$jobs" "$@"
    ;;
  run)
    install_packages
    configure_tree release
    cmake --build build/release -j "$jobs"
    # "./dev.sh run kvtnetd ..." starts another program of the suite; anything else is
    # Varonte's command line (a design to open).
    prog=Varonte
    if [ $# -gt 0 ] && [ -x "build/release/bin/$1" ] && [ ! -d "build/release/bin/$1" ]; then
      prog=$1
      shift
    fi
    # Whether a display is needed is the program's to say: "Varonte -sep" runs without one.
    echo "dev.sh: starting $prog"
    exec "build/release/bin/$prog" "$@"
    ;;
  bench)
    install_packages
    configure_tree bench
    cmake --build build/bench -j "$jobs"
    # The figures are those of the full sizes.
    unset VARONTE_BENCH_SCALE
    # A program that crashes or a benchmark that reports an error fails the command, after
    # the others have run; each program's output is also kept in build/bench/<program>.log.
    failed=()
    for b in build/bench/benchmarks/*; do
      [ -f "$b" ] && [ -x "$b" ] || continue
      name=$(basename "$b")
      echo "== $name"
      log="build/bench/$name.log"
      if ! "$b" "$@" 2>&1 | tee "$log" || bench_errors "$log"; then
        failed+=("$name")
      fi
    done
    if [ ${#failed[@]} -gt 0 ]; then
      echo "dev.sh: benchmark programs that failed: ${failed[*]}"
      exit 1
    fi
    ;;
  fuzz)
    install_packages
    secs=${1:-30}
    configure_tree fuzz
    cmake --build build/fuzz -j "$jobs"
    # The targets run side by side, as many at once as jobs; each one's output goes to its log.
    failed=build/fuzz/failed
    : > "$failed"
    for f in build/fuzz/fuzzers/*; do
      [ -f "$f" ] && [ -x "$f" ] || continue
      name=$(basename "$f")
      echo "== $name for ${secs}s"
      # New inputs go to the first folder; the shipped seeds are read from the second.
      corpus=("build/fuzz/corpus/$name")
      mkdir -p "${corpus[0]}"
      [ -d "fuzz/seeds/corpus/$name" ] && corpus+=("fuzz/seeds/corpus/$name")
      log="build/fuzz/$name.log"
      # Crash, leak and slow inputs are kept beside the log, not in the work tree.
      ( "$f" -max_total_time="$secs" -print_final_stats=0 -artifact_prefix="build/fuzz/$name-" "${corpus[@]}" > "$log" 2>&1 ||
          { echo "$name" >> "$failed"; echo "== $name failed:"; tail -n 40 "$log"; } ) &
      throttle
    done
    wait
    if [ -s "$failed" ]; then
      echo "dev.sh: fuzz targets that failed: $(tr '\n' ' ' < "$failed")"
      exit 1
    fi
    ;;
  tsan)
    # The README's ThreadSanitizer build: the test programs labelled tsan, and their tests.
    install_packages
    configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARONTE_TSAN=ON
    cmake --build build/tsan -j "$jobs" --target tsan_tests
    ctest --test-dir build/tsan -L tsan --output-on-failure --timeout 900 -j "$jobs" "$@"
    ;;
  check-bench)
    # What CI runs of the benchmarks: every program built as "bench" builds it and each of
    # its benchmarks run once (the shortest time Google Benchmark allows) on images and
    # counts scaled down tenfold (VARONTE_BENCH_SCALE, read in bench/bench_scale.h), never
    # below the sizes where the largest images' paths start; the programs side by side, as
    # many at once as jobs. A program that crashes or a benchmark that reports an error
    # fails the command; each program's output goes to build/bench/check/<program>.log.
    # Arguments go to every program (e.g. a filter).
    install_packages
    configure_tree bench
    cmake --build build/bench -j "$jobs"
    export VARONTE_BENCH_SCALE=10
    out=build/bench/check
    rm -rf "$out"
    mkdir -p "$out"
    : > "$out/failed"
    check_one() { # program args...
      local b=$1 name log start=$SECONDS
      shift
      name=$(basename "$b")
      log="$out/$name.log"
      if ! "$b" --benchmark_min_time=0.000001 "$@" > "$log" 2>&1 || bench_errors "$log"; then
        echo "$name" >> "$out/failed"
        echo "== $name failed:"
        tail -n 40 "$log"
      else
        echo "== $name ($((SECONDS - start)) s)"
      fi
    }
    for b in build/bench/benchmarks/*; do
      [ -f "$b" ] && [ -x "$b" ] || continue
      check_one "$b" "$@" &
      throttle
    done
    wait
    if [ -s "$out/failed" ]; then
      echo "dev.sh: benchmark programs that failed: $(tr '\n' ' ' < "$out/failed")"
      exit 1
    fi
    ;;
  check-trees)
    # For CI: every other command's build tree configures (the fuzz tree where clang is
    # installed) and the programs build as "run" builds them.
    install_packages
    configure_tree release
    configure_tree bench
    if command -v clang++ >/dev/null 2>&1; then
      configure_tree fuzz
    else
      echo "dev.sh: clang++ is not installed; the fuzz tree is not configured"
    fi
    cmake --build build/release -j "$jobs"
    ;;
  *)
    echo "usage: ./dev.sh run [design | program args] | test [ctest args] | tsan [ctest args] | bench [args] | fuzz [seconds] | check-trees | check-bench [args]"
    exit 2
    ;;
esac
