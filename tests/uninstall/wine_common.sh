# Shared by the uninstaller's Wine tests: lays out an installation the way
# the setup program leaves it, and runs the uninstaller. Source it with the
# win64 uninstall.exe as UNINSTALLER, then call wine_start.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../wine/lib.sh"

: "${UNINSTALLER:?the win64 uninstall.exe}"
wine_require "$UNINSTALLER"

WAIT=60  # seconds a window may take to appear under a loaded machine

fail() {
  if [ -n "${SETUPKIT_SHOTS:-}" ] && mkdir -p "$SETUPKIT_SHOTS"; then
    import -window root "$SETUPKIT_SHOTS/$(basename "$0" .sh)-$$.png" 2>/dev/null || true
  fi
  echo "FAIL: $*" >&2
  if [ -f "${WINE_TMP:-}/run.log" ]; then sed 's/^/  wine: /' "$WINE_TMP/run.log" >&2; fi
  exit 1
}
expect_present() { local p; for p in "$@"; do [ -e "$p" ] || fail "deleted but should stay: $p"; done; }
expect_gone() { local p; for p in "$@"; do [ ! -e "$p" ] && [ ! -L "$p" ] || fail "still there: $p"; done; }

# The prefix's folders, as Windows paths and as Linux paths (after wine_start).
wine_paths() {
  C="$WINEPREFIX/drive_c"
  DESKTOP=$(wine_desktop)
  PROGRAMS=$(wine_programs)
  local user=${USER:-$(id -un)}
  WIN_DESKTOP="C:\\users\\$user\\Desktop"
  WIN_PROGRAMS="C:\\users\\$user\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"
}

# driver_test_begin INSTALL_DRIVER MAKE_PACKAGE: the start of the tests whose
# installation the engine's driver makes: sets driver and make_package, skips
# (exit 77) while the driver is not built, starts Wine and sets the paths.
driver_test_begin() {
  driver=$1 make_package=$2
  wine_require "$driver" "$make_package"
  wine_start
  wine_paths
}

# write_uninstaller DIR TRAILER-ARGS...: the uninstaller "卸载.exe" in DIR
# (a Linux path), with a trailer from make_trailer.py's options.
write_uninstaller() {
  local dir=$1; shift
  mkdir -p "$dir"
  python3 "$here/make_trailer.py" "$UNINSTALLER" "$dir/卸载.exe" "$@" || fail "make_trailer.py"
}

# run_uninstaller WINDOWS-PATH: starts it in the background.
run_uninstaller() {
  echo "== $1" >>"$WINE_TMP/run.log"
  "$WINE" "$1" >>"$WINE_TMP/run.log" 2>&1 &
}

# answer SECONDS REGEX KEY: waits for the message box titled REGEX, presses
# KEY in it and waits for it to close.
answer() {
  local id
  id=$(wine_window "$1" "$2") || fail "no window titled '$2'"
  wine_keys "$id" "$3"
  wine_window_gone "$1" "$id" "$2" || fail "window '$2' did not close"
}
