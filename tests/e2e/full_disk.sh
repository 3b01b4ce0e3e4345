#!/usr/bin/env bash
# Exit save and a new report onto a full disk: a 64 KiB tmpfs holds BASE.DAT
# (and Temp.txt), the new journal (the new report) does not fit beside it.
# Runs the e2e driver's full-disk cases there under Wine.
# Needs root for the mount; reports skipped (77) otherwise.
set -u
driver="$1"
if [ "$(id -u)" -ne 0 ]; then
  echo "not root: cannot mount a small file system; skipped"
  exit 77
fi
dir="$(mktemp -d /tmp/vardek-full-disk.XXXXXX)"
cleanup() {
  umount "$dir" 2>/dev/null || umount -l "$dir" 2>/dev/null
  rmdir "$dir" 2>/dev/null
}
trap cleanup EXIT
if ! mount -t tmpfs -o size=64k tmpfs "$dir"; then
  echo "cannot mount a tmpfs here; skipped"
  exit 77
fi
log="$(mktemp)"
VARDEK_E2E_FULL_DISK_DIR="$dir" wine "$driver" \
  --gtest_filter='E2E.FullDisk*' 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
# A filter that matched nothing, or a skip, also exits 0: demand the pass itself.
if [ $rc -eq 0 ] && ! grep -q '^\[  PASSED  \] 3 tests' "$log"; then
  echo "the full-disk cases did not all run"; rc=1
fi
rm -f "$log"
if [ $rc -eq 0 ] && [ -n "$(ls -A "$dir")" ]; then
  echo "left behind on the full disk:"; ls -la "$dir"; rc=1
fi
exit $rc
