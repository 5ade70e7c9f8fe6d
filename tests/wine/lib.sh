# Shared by the tests that run Windows programs under Wine. Source it, then
# call wine_start; a trap runs wine_stop. Every run gets a fresh prefix and,
# when no display is set, its own virtual X display. The 32-bit guest
# (scripts/guest32) sets WINE, WINESERVER and WINEARCH to its 32-bit Wine and
# SETUPKIT_WINE_TEMPLATE to a prefix booted once, which is copied instead.
WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver64}
[ -x "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver
WINE_LIB_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# The start of the tests that pack the sample product themselves, called as
# sample_test_begin SETUPKIT STUB UNINSTALLER OUT with the script's own
# arguments: sets setupkit, stub, uninstaller and out (made afresh), and skips
# (exit 77) while a program is not built or there is no Xvfb.
sample_test_begin() {
  setupkit=$1 stub=$2 uninstaller=$3 out=$4
  local f
  for f in "$setupkit" "$stub" "$uninstaller"; do
    [ -f "$f" ] || { echo "skipped: $f is not built"; exit 77; }
  done
  command -v Xvfb >/dev/null || { echo "skipped: no Xvfb"; exit 77; }
  rm -rf "$out" && mkdir -p "$out"
}

# pack_sample EXE: the sample product packed with the stub and uninstaller
# that sample_test_begin named.
pack_sample() {
  "$setupkit" build "$WINE_LIB_ROOT/examples/sample/setup.toml" -o "$1" --stub "$stub" \
    --uninstaller "$uninstaller" --quiet
}

# sample_wine_start: starts Wine with OUT/setup.exe (packed by pack_sample)
# copied to C:\setup.exe; C is the prefix's drive C as a Linux path.
sample_wine_start() {
  wine_start
  C="$WINEPREFIX/drive_c"
  cp "$out/setup.exe" "$C/setup.exe"
}

# fixture_test_begin INSTALL_DRIVER MAKE_FIXTURE: the start of the tests of
# the engine's driver with make_fixture's packages: sets driver, make_fixture,
# fx (the fixtures' folder) and C, and starts Wine; fails while the driver is
# not built.
fixture_test_begin() {
  driver=$1 make_fixture=$2
  [ -f "$driver" ] || { echo "missing $driver (build the win64 preset first)"; exit 1; }
  wine_start
  fx="$WINE_TMP/fixtures"
  C="$WINEPREFIX/drive_c"
}

wine_start() {
  WINE_TMP=$(mktemp -d "${TMPDIR:-/tmp}/setupkit-wine.XXXXXX")
  export WINEPREFIX="$WINE_TMP/prefix"
  # No Mono/Gecko prompts, and no Linux menu entries for Start-menu links.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  export WINEDEBUG=${WINEDEBUG:--all}
  export LC_ALL=${SETUPKIT_WINE_LOCALE:-zh_CN.UTF-8}
  export WINEARCH=${WINEARCH:-win64}
  # Wine links the profile's Desktop and Documents to folders of $HOME; a
  # home of its own keeps links and files the tests make out of the real one.
  export HOME="$WINE_TMP/home"
  mkdir -p "$HOME/Desktop" "$HOME/Documents"
  if [ -z "${DISPLAY:-}" ] || [ -n "${SETUPKIT_OWN_DISPLAY:-}" ]; then
    local n
    for n in $(seq "${SETUPKIT_FIRST_DISPLAY:-90}" 199); do
      [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
    done
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$WINE_TMP/xvfb.log" 2>&1 &
    WINE_XVFB_PID=$!
    export DISPLAY=":$n"
    local i
    for i in $(seq 1 100); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      sleep 0.1
    done
  fi
  # Where several tests run side by side (the guest's queues), Wine's long
  # start-ups take turns: one start at a time comes up sooner, and the other
  # test's own steps fill the wait.
  [ -z "${SETUPKIT_WINE_START_LOCK:-}" ] || _wine_start_lock
  if [ -n "${SETUPKIT_WINE_TEMPLATE:-}" ]; then
    local c=$SECONDS
    cp -a "$SETUPKIT_WINE_TEMPLATE" "$WINEPREFIX"
    echo "wine: the prefix copied in $((SECONDS - c)) s" >&2
  else
    "$WINE" wineboot -i >"$WINE_TMP/wineboot.log" 2>&1 || true
  fi
  "$WINESERVER" -w 2>/dev/null || true
  # Wine links the profile's Desktop, Documents, Music, ... to the Linux home
  # folder. Give the prefix real folders of its own, so that no test reads,
  # writes or deletes files of the machine's user.
  local d
  for d in "$(wine_user_dir)"/*; do
    if [ -L "$d" ]; then rm -f "$d" && mkdir -p "$d"; fi
  done
  if [ -n "${SETUPKIT_WINE_TEMPLATE:-}" ]; then
    # Wine starts its desktop process with the first window program and gives
    # up waiting for it after a while, which the guest's slow start exceeds
    # ("The explorer process failed to start"). An idle program keeps Wine's
    # processes running; a window program starts the desktop; the tests begin
    # once it has had time to come up.
    mkfifo "$WINE_TMP/idle"
    sleep 86400 >"$WINE_TMP/idle" &
    WINE_IDLE_PID=$!
    "$WINE" cmd <"$WINE_TMP/idle" >"$WINE_TMP/idle.log" 2>&1 &
    # (rundll32 does not tell when the desktop is ready: it gives up waiting
    # for it first, and a program started before the desktop is up may start
    # a second one, and neither shows a window.)
    "$WINE" rundll32 user32.dll,GetDesktopWindow >"$WINE_TMP/desktop.log" 2>&1 &
    local t=$SECONDS
    wait_for 100 _wine_desktop_started || true
    # The next test's start may begin while this desktop comes up.
    _wine_start_unlock
    sleep $((8 * WINE_SLOW))
    echo "wine: started in $((SECONDS - t)) s" >&2
  fi
  _wine_start_unlock
  trap wine_stop EXIT
}

wine_stop() {
  local status=$?
  # On failure, what Wine printed and what was running go to
  # SETUPKIT_FAIL_LOGS (the 32-bit guest's jobs set it) before the prefix goes.
  if [ "$status" != 0 ] && [ -n "${SETUPKIT_FAIL_LOGS:-}" ] && [ -n "${WINE_TMP:-}" ] &&
     mkdir -p "$SETUPKIT_FAIL_LOGS"; then
    cp "$WINE_TMP"/*.log "$WINE_TMP"/*.out "$WINE_TMP"/*.err "$SETUPKIT_FAIL_LOGS/" 2>/dev/null || true
    ps -eo pid,etime,time,args >"$SETUPKIT_FAIL_LOGS/processes.txt" 2>/dev/null || true
  fi
  "$WINESERVER" -k 2>/dev/null || true
  local d
  for d in ${WINE_DENIED[@]+"${WINE_DENIED[@]}"}; do
    chattr -i "$d" 2>/dev/null || true
    chmod u+w "$d" 2>/dev/null || true
  done
  if [ -n "${WINE_IDLE_PID:-}" ]; then kill "$WINE_IDLE_PID" 2>/dev/null || true; fi
  if [ -n "${WINE_XVFB_PID:-}" ]; then kill "$WINE_XVFB_PID" 2>/dev/null || true; fi
  if [ -z "${SETUPKIT_KEEP_PREFIX:-}" ] && [ -n "${WINE_TMP:-}" ]; then rm -rf "$WINE_TMP"; fi
}

# A folder as the lock (the programs started meanwhile inherit no lock);
# the lock of a test that has ended is taken over.
_wine_start_lock() {
  local holder
  until mkdir "$SETUPKIT_WINE_START_LOCK" 2>/dev/null; do
    holder=$(cat "$SETUPKIT_WINE_START_LOCK/pid" 2>/dev/null) || true
    if [ -n "$holder" ] && ! kill -0 "$holder" 2>/dev/null; then rm -rf "$SETUPKIT_WINE_START_LOCK"; fi
    sleep 1
  done
  echo $$ >"$SETUPKIT_WINE_START_LOCK/pid"
}
# Gives the lock back if this test holds it (once given back, another may).
_wine_start_unlock() {
  [ -n "${SETUPKIT_WINE_START_LOCK:-}" ] || return 0
  [ "$(cat "$SETUPKIT_WINE_START_LOCK/pid" 2>/dev/null)" != $$ ] || rm -rf "$SETUPKIT_WINE_START_LOCK"
}

# deny_writes DIR: makes the existing Linux folder DIR refuse new entries,
# which Wine reports as "access denied". Root passes over permissions, so
# root gets the immutable attribute instead. False when neither works here
# (the caller skips that case); wine_stop lifts it.
deny_writes() {
  if [ "$(id -u)" = 0 ]; then
    chattr +i "$1" 2>/dev/null || return 1
  else
    chmod a-w "$1" || return 1
  fi
  WINE_DENIED+=("$1")
  if mkdir "$1/.probe" 2>/dev/null; then
    rmdir "$1/.probe"
    return 1
  fi
}

# This prefix's desktop process (tests may run side by side).
_wine_desktop_started() {
  local p
  for p in $(pgrep -f 'explorer\.exe'); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
  done
  return 1
}

# Folders of the prefix as Linux paths.
wine_user_dir() { echo "$WINEPREFIX/drive_c/users/${USER:-$(id -un)}"; }
wine_desktop() { echo "$(wine_user_dir)/Desktop"; }
wine_programs() { echo "$(wine_user_dir)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"; }

# Every time limit below is multiplied by SETUPKIT_TIME_SCALE (1; the 32-bit
# guest, an emulated machine, sets more).
WINE_SLOW=${SETUPKIT_TIME_SCALE:-1}

# wait_for SECONDS COMMAND...: polls until COMMAND succeeds or time runs out.
wait_for() {
  local limit=$1; shift
  local end=$((SECONDS + limit * WINE_SLOW))
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}

# wine_window SECONDS REGEX: waits for a shown window whose title matches
# REGEX and prints its id; fails when none appears in time.
wine_window() {
  local limit=$1 pattern=$2 id
  local end=$((SECONDS + limit * WINE_SLOW))
  while :; do
    id=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -n1)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}

# wine_window_gone SECONDS ID [REGEX]: waits until window ID is no longer
# shown with a title matching REGEX (default: any). X reuses the ids of a
# process that ended for the next one, so give the title when another
# program's window may follow.
wine_window_gone() {
  local limit=$1 id=$2 pattern=${3:-.}
  local end=$((SECONDS + limit * WINE_SLOW))
  while xdotool search --onlyvisible --name "$pattern" 2>/dev/null | grep -qx "$id"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}

# wine_keys ID KEY...: gives the window the keyboard focus and types keys
# into it (Return presses the default button, a letter a button's mnemonic).
wine_keys() {
  local id=$1; shift
  xdotool windowfocus --sync "$id" 2>/dev/null || true
  xdotool key --window "$id" "$@"
}
