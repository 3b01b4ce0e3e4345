#!/usr/bin/env bash
# Builds, runs and tests Vardek on Debian 12.
#
#   ./make.sh run    install what is missing, build Vardek.exe, run it under Wine on
#                    BASE.DAT of the current directory; without a DISPLAY, on a private
#                    display served to a web browser (tools/run_web.sh)
#   ./make.sh test   install what is missing, build everything, run every test
#   ./make.sh build  build only (no install step)
#   ./make.sh shots  take the README screenshots into docs/
#   ./make.sh bench  build and run the benchmarks (figures for the README)
#
# Build trees live in build/ beside this script; the Wine prefix used by the tests
# lives in build/wineprefix and never touches the user's own ~/.wine.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD="${VARDEK_BUILD_DIR:-$ROOT/build}"
JOBS="$(nproc 2>/dev/null || echo 2)"

PACKAGES=(g++-mingw-w64-i686-posix mingw-w64-i686-dev wine wine32:i386 fonts-wine
          xvfb xauth googletest cmake g++ make imagemagick)
# `run` without a display serves it to a web browser; the tests open it in one.
WEB_PACKAGES=(x11vnc novnc websockify)
BROWSER_PACKAGES=(chromium chromium-driver python3-selenium python3-pil)

log() { printf '== %s\n' "$*" >&2; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs what is missing of PACKAGES and of the packages given.
install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing: ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}"
}

build_native() {
  log "native build (core and its tests)"
  cmake -S "$ROOT" -B "$BUILD/native" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD/native" -j "$JOBS"
}

build_windows() {
  log "Windows build (Vardek.exe and the Wine tests)"
  cmake -S "$ROOT" -B "$BUILD/win" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD/win" -j "$JOBS"
}

# A private prefix with a registry virtual desktop, so windows get frames and close fast.
wine_env() {
  export WINEPREFIX="$BUILD/wineprefix"
  export WINEDEBUG="${WINEDEBUG:--all}"
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEARCH=win32
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    log "creating Wine prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
    wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
    wineserver -w
  fi
  # This Wine build does not look in its own font folder: without these in the
  # prefix, caption buttons draw as letters and Tahoma falls back.
  local fonts="$WINEPREFIX/drive_c/windows/Fonts"
  if [ -d /usr/share/wine/fonts ] && [ ! -f "$fonts/marlett.ttf" ]; then
    mkdir -p "$fonts"
    cp /usr/share/wine/fonts/*.ttf "$fonts/" 2>/dev/null || true
  fi
}

start_wineserver() {
  wineserver -p
  wine wineboot >/dev/null 2>&1 </dev/null || true
}

# Runs inside xvfb-run: everything that needs a display.
inner_test() {
  wine_env
  start_wineserver
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
  # One test tree over both builds, so ctest prints one summary for everything.
  cat >"$BUILD/CTestTestfile.cmake" <<EOF
subdirs("$BUILD/native")
subdirs("$BUILD/win")
EOF
  local rc=0
  (cd "$BUILD" && ctest -j "$JOBS" --output-on-failure --timeout 300) || rc=$?
  return $rc
}

inner_bench() {
  wine_env
  start_wineserver
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
  bash "$ROOT/bench/idle_cpu.sh" "$BUILD/win/Vardek.exe" 10
}

inner_shots() {
  wine_env
  start_wineserver
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
  bash "$ROOT/docs/screenshots.sh" "$BUILD/win/Vardek.exe" "$ROOT/docs"
}

cmd="${1:-}"
case "$cmd" in
  run)
    if [ -n "${DISPLAY:-}" ]; then install_missing; else install_missing "${WEB_PACKAGES[@]}"; fi
    build_windows
    wine_env
    export WINEDEBUG=-all
    exe="$BUILD/win/Vardek.exe"
    log "running Vardek on $(pwd)/BASE.DAT"
    if [ -n "${DISPLAY:-}" ]; then
      exec wine "$exe"
    else
      log "no DISPLAY: serving a private display to a web browser"
      exec bash "$ROOT/tools/run_web.sh" "$exe"
    fi
    ;;
  test)
    install_missing "${WEB_PACKAGES[@]}" "${BROWSER_PACKAGES[@]}"
    build_native
    build_windows
    xvfb-run -a -s "-screen 0 1024x768x24" bash "$ROOT/make.sh" _inner_test
    ;;
  build)
    build_native
    build_windows
    ;;
  shots)
    install_missing
    build_windows
    xvfb-run -a -s "-screen 0 1024x768x24" bash "$ROOT/make.sh" _inner_shots
    ;;
  bench)
    install_missing
    build_native
    build_windows
    for b in "$BUILD"/native/bench/*_bench; do
      log "$(basename "$b")"
      "$b"
    done
    xvfb-run -a -s "-screen 0 1024x768x24" bash "$ROOT/make.sh" _inner_bench
    ;;
  _inner_bench) inner_bench ;;
  _inner_test) inner_test ;;
  _inner_shots) inner_shots ;;
  *)
    echo "usage: $0 run|test|build|shots|bench" >&2
    exit 2
    ;;
esac
