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
  wine_require "$setupkit" "$stub" "$uninstaller"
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
# fx (the fixtures' folder) and C, and starts Wine; skips (exit 77) while the
# driver is not built.
fixture_test_begin() {
  driver=$1 make_fixture=$2
  wine_require "$driver" "$make_fixture"
  wine_start
  fx="$WINE_TMP/fixtures"
  C="$WINEPREFIX/drive_c"
}

wine_start() {
  # One start may serve several tests in a row (wine_session_share).
  if [ -n "${SETUPKIT_WINE_SESSION:-}" ] && [ -f "$SETUPKIT_WINE_SESSION" ]; then
    # shellcheck disable=SC1090
    source "$SETUPKIT_WINE_SESSION"
    WINE_BORROWED=1
    trap wine_stop EXIT
    echo "wine: the running session of $WINEPREFIX taken over" >&2
    return 0
  fi
  WINE_TMP=$(mktemp -d "${TMPDIR:-/tmp}/setupkit-wine.XXXXXX")
  export WINEPREFIX="$WINE_TMP/prefix"
  # No Mono/Gecko prompts, and no Linux menu entries for Start-menu links.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  export WINEDEBUG=${WINEDEBUG:--all}
  # The Unix locale is Wine's system code page (zh_CN: 936).
  export LC_ALL=${SETUPKIT_WINE_LOCALE:-zh_CN.UTF-8}
  export WINEARCH=${WINEARCH:-win64}
  # Wine links the profile's Desktop and Documents to folders of $HOME; a
  # home of its own keeps links and files the tests make out of the real one.
  export HOME="$WINE_TMP/home"
  mkdir -p "$HOME/Desktop" "$HOME/Documents"
  local own_display=
  if [ -z "${DISPLAY:-}" ] || [ -n "${SETUPKIT_OWN_DISPLAY:-}" ]; then
    own_display=1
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
  local t=$SECONDS
  # A prefix booted once for the whole run (the wine.prefix test, or the
  # guest's) is copied: wineboot is the longest part of a start. It holds
  # the profile of the user who booted it: a test as another user boots its own.
  if [ -n "${SETUPKIT_WINE_TEMPLATE:-}" ] && [ -f "$SETUPKIT_WINE_TEMPLATE/system.reg" ] &&
     [ -d "$SETUPKIT_WINE_TEMPLATE/drive_c/users/${USER:-$(id -un)}" ]; then
    cp -a "$SETUPKIT_WINE_TEMPLATE" "$WINEPREFIX"
    echo "wine: the prefix copied in $((SECONDS - t)) s" >&2
  else
    "$WINE" wineboot -i >"$WINE_TMP/wineboot.log" 2>&1 || true
    "$WINESERVER" -w 2>/dev/null || true
  fi
  # Wine links the profile's Desktop, Documents, Music, ... to the Linux home
  # folder. Give the prefix real folders of its own, so that no test reads,
  # writes or deletes files of the machine's user.
  local d
  for d in "$(wine_user_dir)"/*; do
    if [ -L "$d" ]; then rm -f "$d" && mkdir -p "$d"; fi
  done
  trap wine_stop EXIT
  [ -z "$own_display" ] || _wine_warm_up
  _wine_start_unlock
  # A test that runs under another system code page may ask for it to be proven.
  if [ -n "${SETUPKIT_WINE_ACP:-}" ]; then
    local acp
    acp=$("$WINE" reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v ACP 2>/dev/null |
          tr -d '\r' | awk '$1 == "ACP" { print $3 }')
    [ "$acp" = "$SETUPKIT_WINE_ACP" ] ||
      { echo "wine: the system code page is '$acp', not $SETUPKIT_WINE_ACP ($LC_ALL)" >&2; return 1; }
    echo "wine: system code page $acp ($LC_ALL)" >&2
  fi
  echo "wine: started in $((SECONDS - t)) s" >&2
}

# On a display of its own, Wine's processes are started before the test and
# kept running: an idle program holds the server, so that each program the
# test runs starts at once instead of bringing the server and the system's
# processes up again, and the desktop is up before the first window. The
# first window program would start the desktop process itself and wait only
# ten seconds for it, which a slow or busy machine exceeds (the guest); the
# desktop it then makes without that process serves no window of the
# session ("The explorer process failed to start"). So the desktop process
# is started first, alone, and waited for until its own windows exist; the
# start ends when a window of Notepad has been shown, and Notepad is closed.
# A start that fails anyway is undone and made again (three tries).
_wine_warm_up() {
  local try
  step "Wine's desktop coming up"
  for try in 1 2 3; do
    _wine_desktop_up && return 0
    echo "wine: no desktop (try $try): $(tail -n 1 "$WINE_TMP/desktop.log" 2>/dev/null)" >&2
    "$WINESERVER" -k 2>/dev/null || true
    kill "$WINE_IDLE_PID" 2>/dev/null || true
  done
  return 1
}
_wine_desktop_up() {
  rm -f "$WINE_TMP/idle"
  mkfifo "$WINE_TMP/idle"
  sleep 86400 >"$WINE_TMP/idle" &
  WINE_IDLE_PID=$!
  "$WINE" cmd <"$WINE_TMP/idle" >"$WINE_TMP/idle.log" 2>&1 &
  "$WINE" explorer.exe /desktop >>"$WINE_TMP/desktop.log" 2>&1 &
  wait_for 120 _wine_explorer_windows || return 1
  "$WINE" notepad >>"$WINE_TMP/desktop.log" 2>&1 &
  local pad=$! shown=
  wait_for 60 _wine_notepad_shown && shown=1
  kill -9 "$pad" 2>/dev/null || true
  wait "$pad" 2>/dev/null || true
  [ -n "$shown" ] || return 1
  wait_for 30 _wine_notepad_gone || true
}
# The desktop process has made its windows (hidden ones, on this display).
_wine_explorer_windows() { xdotool search --classname '^explorer\.exe$' >/dev/null 2>&1; }
_wine_notepad_shown() { xdotool search --onlyvisible --classname '^notepad\.exe$' >/dev/null 2>&1; }
_wine_notepad_gone() { ! _wine_notepad_shown; }

wine_stop() {
  local status=$?
  # On failure, what Wine printed and what was running go to
  # SETUPKIT_FAIL_LOGS (the 32-bit guest's jobs set it) before the prefix goes.
  if [ "$status" != 0 ] && [ -n "${SETUPKIT_FAIL_LOGS:-}" ] && [ -n "${WINE_TMP:-}" ] &&
     mkdir -p "$SETUPKIT_FAIL_LOGS"; then
    cp "$WINE_TMP"/*.log "$WINE_TMP"/*.out "$WINE_TMP"/*.err "$SETUPKIT_FAIL_LOGS/" 2>/dev/null || true
    ps -eo pid,etime,time,args >"$SETUPKIT_FAIL_LOGS/processes.txt" 2>/dev/null || true
  fi
  local d p
  for d in ${WINE_DENIED[@]+"${WINE_DENIED[@]}"}; do
    chattr -i "$d" 2>/dev/null || true
    chmod u+w "$d" 2>/dev/null || true
  done
  if [ -n "${WINE_BORROWED:-}" ]; then
    # The session goes on for the next test: only the Windows programs this
    # test left running end.
    for p in $(_wine_prefix_pids); do
      case $(readlink "/proc/$p/exe" 2>/dev/null) in */wine | */wine64 | */wine*-preloader) ;; *) continue ;; esac
      grep -qx "$p" "$WINE_TMP/session-pids" 2>/dev/null || kill -9 "$p" 2>/dev/null || true
    done
    return 0
  fi
  "$WINESERVER" -k 2>/dev/null || true
  if [ -n "${WINE_IDLE_PID:-}" ]; then kill "$WINE_IDLE_PID" 2>/dev/null || true; fi
  # A display of its own goes with it: a next wine_start makes a new one.
  if [ -n "${WINE_XVFB_PID:-}" ]; then
    kill "$WINE_XVFB_PID" 2>/dev/null || true
    unset DISPLAY WINE_XVFB_PID
  fi
  if [ -z "${SETUPKIT_KEEP_PREFIX:-}" ] && [ -n "${WINE_TMP:-}" ]; then rm -rf "$WINE_TMP"; fi
}

# wine_session_share: after wine_start, lets the tests this script runs next
# take over its Wine session (prefix, display, the running server and
# desktop) instead of starting their own, where a start costs more than the
# test (the 32-bit guest) and the tests leave nothing behind that the next
# one would see. Their wine_stop ends only the programs they started.
wine_session_share() {
  _wine_prefix_pids >"$WINE_TMP/session-pids"
  local v
  for v in WINE_TMP WINEPREFIX WINEDLLOVERRIDES WINEDEBUG LC_ALL WINEARCH HOME DISPLAY; do
    printf 'export %s=%q\n' "$v" "${!v}"
  done >"$WINE_TMP/session"
  export SETUPKIT_WINE_SESSION=$WINE_TMP/session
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

# The processes of this prefix (tests may run side by side): PIDs, one a line.
_wine_prefix_pids() {
  local p
  for p in /proc/[0-9]*; do
    grep -qxF "WINEPREFIX=$WINEPREFIX" <<<"$({ tr '\0' '\n' <"$p/environ"; } 2>/dev/null)" && echo "${p#/proc/}"
  done
}
# _wine_program_runs REGEX: a program of this prefix whose command line
# matches REGEX (extended, the Windows path as Wine shows it) is running.
_wine_program_runs() {
  local p
  for p in $(_wine_prefix_pids); do
    grep -qE "$1" <<<"$({ tr '\0' ' ' <"/proc/$p/cmdline"; } 2>/dev/null)" && return 0
  done
  return 1
}
# wine_wait_program_gone SECONDS REGEX: waits until no program of this prefix
# matching REGEX runs (e.g. the uninstaller's copy in the temporary folder).
wine_wait_program_gone() {
  local limit=$1 pattern=$2
  wait_for "$limit" _wine_no_program "$pattern"
}
_wine_no_program() { ! _wine_program_runs "$1"; }
# wine_wait_uninstaller_copy SECONDS: waits until the uninstaller's copy in
# the temporary folder (NAME-PID-N.exe, which finishes a removal after the
# installed uninstaller has ended) no longer runs.
wine_wait_uninstaller_copy() {
  wine_wait_program_gone "$1" '\\Temp\\[^ ]*-[0-9]+-[0-9]+\.exe'
}

# Folders of the prefix as Linux paths.
wine_user_dir() { echo "$WINEPREFIX/drive_c/users/${USER:-$(id -un)}"; }
wine_desktop() { echo "$(wine_user_dir)/Desktop"; }
wine_programs() { echo "$(wine_user_dir)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"; }

# Every time limit below is multiplied by SETUPKIT_TIME_SCALE (1; the 32-bit
# guest, an emulated machine, sets more from the speed it measures at boot).
WINE_SLOW=${SETUPKIT_TIME_SCALE:-1}

# speed_probe_ms: the milliseconds this machine takes now for a fixed piece
# of shell work (the median of three runs): the speed that the 32-bit
# guest's time limits follow. About 150 on this project's machines when idle,
# about 2400 in their guest.
speed_probe_ms() {
  local i t ms=()
  for i in 1 2 3; do
    t=$(date +%s%N)
    _speed_work
    ms+=($((($(date +%s%N) - t) / 1000000)))
  done
  printf '%s\n' "${ms[@]}" | sort -n | sed -n 2p
}
_speed_work() { local i=0; while ((i < 100000)); do ((i++)); done; }

# step TEXT: what the test does now, on its output and, for a runner that
# reports where a test ran out of time, in SETUPKIT_STEP_FILE.
# A wait within the step is noted there too (_step_wait WHAT).
WINE_STEP=
step() {
  echo "== $* ($SECONDS s)"
  WINE_STEP=$*
  _step_note "$*"
}
_step_wait() { [ -z "${SETUPKIT_STEP_FILE:-}" ] || _step_note "${WINE_STEP:-start}; waiting for $*"; }
# step_report FILE: where a test that SETUPKIT_STEP_FILE=FILE ran was, in words.
step_report() {
  local since text
  if [ -s "$1" ] && IFS=$'\t' read -r since text <"$1"; then
    echo "in the step: $text (for $(($(date +%s) - since)) s)"
  else
    echo "before its first step"
  fi
}
_step_note() {
  [ -z "${SETUPKIT_STEP_FILE:-}" ] || printf '%s\t%s\n' "$(date +%s)" "$1" >"$SETUPKIT_STEP_FILE" 2>/dev/null || true
}

# wine_require FILE...: skips the test (exit 77) while a program it runs is
# not built or there is no Xvfb; every Wine test starts with it.
wine_require() {
  local f
  for f in "$@"; do
    [ -f "$f" ] || { echo "skipped: $f is not built"; exit 77; }
  done
  command -v Xvfb >/dev/null || { echo "skipped: no Xvfb"; exit 77; }
}

# wait_for SECONDS COMMAND...: polls until COMMAND succeeds or time runs out.
wait_for() {
  local limit=$1; shift
  _step_wait "$* (at most $((limit * WINE_SLOW)) s)"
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
  _step_wait "a window titled '$pattern' (at most $((limit * WINE_SLOW)) s)"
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
  while grep -qx "$id" <<<"$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null)"; do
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
