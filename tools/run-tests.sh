#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the plain build (gcc) runs all
# suites; the sanitizer build (clang, AddressSanitizer + UndefinedBehaviorSanitizer, with
# the libFuzzer targets) runs everything that does not host our libraries in a JVM; the
# ThreadSanitizer build (gcc) runs the suites of the agent's threads: session workers, the
# listener answering their calls, component dialogs handed to the loop.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
# The agent uses no settings file that others may write: what the build and the tests make is
# writable by its owner alone, whatever umask the calling shell has.
umask 022

"$root/tools/setup.sh"

# UI and browser suites need a display; start a private one when there is none.
# Xvfb picks a free display number and writes it once it accepts clients.
if [ -z "${DISPLAY:-}" ]; then
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true; rm -f "$display_file"' EXIT
  for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
    sleep 0.1
  done
  [ -s "$display_file" ] || { echo "Xvfb gave no display" >&2; exit 1; }
  export DISPLAY=:$(head -n 1 "$display_file")
  echo "tests use the private display $DISPLAY"
fi

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUVAREL_WERROR=ON
cmake --build "$root/build" -j "$jobs"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DNUVAREL_SANITIZE=ON -DNUVAREL_FUZZ=ON -DNUVAREL_WERROR=ON
cmake --build "$root/build-asan" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" -LE jvm

tsan_suites=(agent_bridge_session_test agent_calls_test agent_process_test tls_listener_test
  agent_request_test agent_server_unit_test agent_dialog_test platform_ui_gtk_test
  pkcs11comp_token_softhsm_test pkcs11comp_token_fault_test pkcs11comp_unload_test
  pkcs11comp_token_host_test pkcs11comp_facades_library_test)
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUVAREL_TSAN=ON \
  -DNUVAREL_WERROR=ON
cmake --build "$root/build-tsan" -j "$jobs" --target "${tsan_suites[@]}"
# The token layer's suites also run with their modules in the module host.
tsan_tests=("${tsan_suites[@]}" pkcs11comp_token_softhsm_test_hosted
  pkcs11comp_token_fault_test_hosted)
tsan_pattern=$(IFS='|'; echo "^(${tsan_tests[*]})\$")
ctest --test-dir "$root/build-tsan" --output-on-failure -j "$jobs" -R "$tsan_pattern"
