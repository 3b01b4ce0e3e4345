#!/usr/bin/env bash
# Builds, runs and tests Vardek on Debian 12.
#
#   ./make.sh run    install what is missing, build Vardek.exe (its output in
#                    build/run-build.log), run it under Wine on BASE.DAT of the current
#                    directory; without a DISPLAY, on a private display served to a web
#                    browser until Ctrl+C (tools/run_web.sh)
#   ./make.sh test   install what is missing, build everything, run every test
#   ./make.sh build  build only (no install step)
#   ./make.sh shots  take the README screenshots into docs/
#   ./make.sh bench  build and run the benchmarks natively and as 32-bit .exe under Wine
#                    (figures for the README)
#   ./make.sh dist   make dist/Vardek-<version>-win32.zip from a clean Release build
#
# Build trees live in build/ beside this script; the Wine prefix used by the tests
# lives in build/wineprefix and never touches the user's own ~/.wine.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD="${VARDEK_BUILD_DIR:-$ROOT/build}"
JOBS="$(nproc 2>/dev/null || echo 2)"

PACKAGES=(g++-mingw-w64-i686-posix mingw-w64-i686-dev wine wine32:i386 fonts-wine
          xvfb xauth googletest cmake g++ make imagemagick)
# `run` without a display serves it to a web browser (its key map made with
# xkbcomp, its Wine in a Russian locale); the tests open it in one.
WEB_PACKAGES=(x11vnc novnc websockify locales x11-xkb-utils)
# xwininfo (x11-utils): the browser test looks at the private display as another user would.
BROWSER_PACKAGES=(chromium chromium-driver python3-selenium python3-pil x11-utils)
# The Windows package: its guide page is made from Markdown, its test unpacks it.
PACKAGES+=(python3-markdown unzip)
# zlib for both builds (the history keeps older versions compressed).
PACKAGES+=(zlib1g-dev libz-mingw-w64-dev)
# The tests sync a journal between two sites and round-trip it through a spreadsheet.
TEST_PACKAGES=(syncthing libreoffice-calc-nogui)

# The web session's Wine runs in this locale: Windows-1251 as the ANSI code page.
WEB_LOCALE=ru_RU.UTF-8

log() { printf '== %s\n' "$*" >&2; }
# Where ./make.sh run keeps its build's output, in the build folder.
RUN_BUILD_LOG=run-build.log

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Generates WEB_LOCALE when it is missing, enabled in /etc/locale.gen so that
# a later locale-gen keeps it. Without root or sudo it says what is lost and
# goes on.
ensure_web_locale() {
  locale -a 2>/dev/null | grep -qix "${WEB_LOCALE%UTF-8}utf-\?8" && return 0
  log "generating the locale $WEB_LOCALE for the web session's Wine"
  local line="$WEB_LOCALE UTF-8"
  if ! as_root sh -c "if grep -q '^# *$line\$' /etc/locale.gen; then
                        sed -i 's/^# *$line\$/$line/' /etc/locale.gen
                      else grep -qx '$line' /etc/locale.gen || echo '$line' >>/etc/locale.gen; fi &&
                      locale-gen >/dev/null"; then
    log "cannot generate $WEB_LOCALE (needs root or sudo): in the browser, Notepad shows Temp.txt" \
      "as unreadable characters; as root: echo '$line' >>/etc/locale.gen && locale-gen"
  fi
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
  # Waits for another apt run (a second checkout installing at the same time).
  local wait=(-o DPkg::Lock::Timeout=900)
  as_root apt-get "${wait[@]}" update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get "${wait[@]}" install -y -q --no-install-recommends \
    "${missing[@]}"
}

build_native() {
  log "native build (core and its tests)"
  cmake -S "$ROOT" -B "$BUILD/native" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD/native" -j "$JOBS"
}

# The Windows tree; the targets given, else all of it.
# shellcheck disable=SC2120 # build_quietly passes the targets
build_windows() {
  log "Windows build (${*:-Vardek.exe and the Wine tests})"
  cmake -S "$ROOT" -B "$BUILD/win" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD/win" -j "$JOBS" ${1:+--target "$@"}
}

# Runs a build step ("$@") with its output in RUN_BUILD_LOG, showing one line
# instead: on a terminal, the build's progress as CMake counts it. On failure
# it names the log and shows its last lines.
build_quietly() {
  local logf="$BUILD/$RUN_BUILD_LOG" pid rc=0 step
  mkdir -p "$BUILD"
  log "building Vardek.exe (the build's output goes to $logf)"
  "$@" >"$logf" 2>&1 &
  pid=$!
  if [ -t 2 ]; then
    while kill -0 "$pid" 2>/dev/null; do
      step="$(tail -n 5 "$logf" | grep -oE '^\[ *[0-9]+%\]|^\[[0-9]+/[0-9]+\]' | tail -n 1 || true)"
      printf '\r== building: %s ' "${step:-starting}" >&2
      sleep 0.5
    done
    printf '\r\033[K' >&2
  fi
  wait "$pid" || rc=$?
  if [ "$rc" -ne 0 ]; then
    log "the build failed (exit code $rc); its last lines, all of it in $logf:"
    tail -n 25 "$logf" >&2
    exit "$rc"
  fi
}

# The package for Windows from a build tree of its own, made anew each time, so
# that nothing of an earlier build gets in. The same commit gives the same bytes:
# the files are dated by the commit's time.
build_dist() {
  local dir="$BUILD/dist"
  log "clean Release build for the package in $dir"
  rm -rf "$dir"
  cmake -S "$ROOT" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVARDEK_BUILD_TESTS=OFF >/dev/null
  local epoch
  epoch="$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null || true)"
  if [ -z "$epoch" ]; then
    log "not a git checkout: files dated 1980-01-01"
  elif [ -n "$(git -C "$ROOT" status --porcelain 2>/dev/null)" ]; then
    log "uncommitted changes: this package is not the one of commit $(git -C "$ROOT" rev-parse --short HEAD)"
  fi
  SOURCE_DATE_EPOCH="$epoch" cmake --build "$dir" --target dist -j "$JOBS"
  mkdir -p "$ROOT/dist"
  local zip
  for zip in "$dir"/Vardek-*-win32.zip; do
    cp "$zip" "$ROOT/dist/"
    (cd "$ROOT/dist" && sha256sum "$(basename "$zip")" >"$(basename "$zip").sha256")
    log "made dist/$(basename "$zip")"
    log "sha256 $(cut -d' ' -f1 "$ROOT/dist/$(basename "$zip").sha256")"
  done
}

# A private prefix (the tests' one, or the one given) with a registry virtual
# desktop, so windows get frames and close fast.
wine_env() {
  export WINEPREFIX="${1:-$BUILD/wineprefix}"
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

# Each benchmark natively, then as the 32-bit .exe under Wine, one after the
# other on the same machine; then one merged table per benchmark. Scratch files
# go to the build tree (Wine's temp folder is in the prefix there too).
inner_bench() {
  wine_env
  start_wineserver
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
  local out="$BUILD/bench-results" b name
  rm -rf "$out"
  mkdir -p "$out/tmp"
  for b in "$BUILD"/native/bench/*_bench; do
    name="$(basename "$b")"
    log "$name (native)"
    TMPDIR="$out/tmp" "$b" >"$out/$name.native"
    log "$name (32-bit, under Wine)"
    wine "$BUILD/win/bench/$name.exe" >"$out/$name.32-bit"
    bash "$ROOT/bench/merge_tables.sh" "$out/$name.native" "$out/$name.32-bit" | tee "$out/$name.md"
    echo
  done
  rm -rf "$out/tmp"
  bash "$ROOT/bench/idle_cpu.sh" "$BUILD/win/Vardek.exe" 10 | tee "$out/idle_cpu.txt"
  log "tables kept in $out"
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
    if [ -n "${DISPLAY:-}" ]; then
      install_missing
    else
      install_missing "${WEB_PACKAGES[@]}"
      ensure_web_locale
    fi
    build_quietly build_windows Vardek
    # Without a display, a prefix of its own, in the Russian locale: never the
    # one the tests share (and may be using), never the user's ~/.wine.
    if [ -n "${DISPLAY:-}" ]; then wine_env; else wine_env "$BUILD/wineprefix-web"; fi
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
    install_missing "${WEB_PACKAGES[@]}" "${BROWSER_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    ensure_web_locale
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
    xvfb-run -a -s "-screen 0 1024x768x24" bash "$ROOT/make.sh" _inner_bench
    ;;
  dist)
    install_missing
    build_dist
    ;;
  _inner_bench) inner_bench ;;
  _inner_test) inner_test ;;
  _inner_shots) inner_shots ;;
  *)
    echo "usage: $0 run|test|build|shots|bench|dist" >&2
    exit 2
    ;;
esac
