# Drives the setup program's windows from outside, as a person would, with
# xdotool on the X display Wine draws on. Source tests/wine/lib.sh first and
# call wine_start; then walk_start. Every wait is bounded and polls a window
# state or the screen; none relies on a fixed sleep alone.
#
# Without a window manager Wine gives each top-level window the executable's
# name as its X class and draws no title bar, so a window's X geometry is its
# client area.

WALK_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
PIXELS="python3 $WALK_DIR/pixels.py"
WALK_TIMEOUT=${WALK_TIMEOUT:-30}

# walk_start EXE SHOTDIR [ARG...]: runs EXE with its arguments under Wine in
# the background.
walk_start() {
  WALK_EXE=$1
  WALK_SHOTS=$2
  WALK_CLASS=$(basename "$WALK_EXE")
  mkdir -p "$WALK_SHOTS"
  "$WINE" "$WALK_EXE" "${@:3}" >>"$WINE_TMP/setup.log" 2>&1 &
  WALK_PID=$!
}

# walk_wait_exit [SECONDS]: waits for the setup program to end; sets WALK_RC.
walk_wait_exit() {
  local limit=${1:-$WALK_TIMEOUT} end=$((SECONDS + ${1:-$WALK_TIMEOUT} * WINE_SLOW))
  _step_wait "the setup program to end (at most $((limit * WINE_SLOW)) s)"
  while kill -0 "$WALK_PID" 2>/dev/null; do
    if [ $SECONDS -ge $end ]; then
      echo "the setup program did not end within $limit s" >&2
      return 1
    fi
    sleep 0.2
  done
  wait "$WALK_PID"
  WALK_RC=$?
}

walk_running() { kill -0 "$WALK_PID" 2>/dev/null; }

# walk_window NAME [SECONDS]: prints the id of the visible window of the
# setup program whose title is exactly NAME (a bash regular expression when
# it starts with ^), waiting for it. xdotool matches one pattern against class
# or title, so the class selects the program's windows and the title is
# compared here.
walk_window() {
  local name=$1 limit=${2:-$WALK_TIMEOUT} end id title
  _step_wait "a window of the setup program titled '$name' (at most $((limit * WINE_SLOW)) s)"
  end=$((SECONDS + limit * WINE_SLOW))
  while :; do
    for id in $(xdotool search --onlyvisible --class "^${WALK_CLASS//./\\.}\$" 2>/dev/null); do
      title=$(xdotool getwindowname "$id" 2>/dev/null) || continue
      if [ "${name:0:1}" = "^" ]; then
        [[ $title =~ $name ]] && { echo "$id"; return 0; }
      else
        [ "$title" = "$name" ] && { echo "$id"; return 0; }
      fi
    done
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}

# walk_count: how many windows of the setup program are visible (a menu or a
# message box adds one).
walk_count() { xdotool search --onlyvisible --class "^${WALK_CLASS//./\\.}\$" 2>/dev/null | wc -l; }
_walk_more_than() { [ "$(walk_count)" -gt "$1" ]; }
# walk_wait_more N [SECONDS]: waits until more than N windows are visible.
walk_wait_more() { wait_for "${2:-$WALK_TIMEOUT}" _walk_more_than "$1"; }

# walk_gone ID [SECONDS]: waits until the window is no longer visible.
walk_gone() {
  local id=$1
  wait_for "${2:-$WALK_TIMEOUT}" _walk_not_visible "$id"
}
_walk_not_visible() {
  ! grep -qx "$1" <<<"$(xdotool search --onlyvisible --class "^${WALK_CLASS//./\\.}\$" 2>/dev/null)"
}

# walk_geometry ID: sets WX WY WW WH to the window's client area on screen.
walk_geometry() {
  eval "$(xdotool getwindowgeometry --shell "$1" | sed -n 's/^X=/WX=/p; s/^Y=/WY=/p; s/^WIDTH=/WW=/p; s/^HEIGHT=/WH=/p')"
}

# walk_shot NAME: saves the whole screen as SHOTDIR/NAME.png and prints the path.
walk_shot() {
  local file="$WALK_SHOTS/$1.png"
  import -window root "$file" 2>/dev/null
  echo "$file"
}

# walk_settle ID [SECONDS]: waits until the window's pixels stop changing
# (two shots in a row are alike but for a blinking caret), so a screenshot
# shows a finished paint.
walk_settle() {
  local id=$1 limit=${2:-10} end a b
  end=$((SECONDS + limit * WINE_SLOW))
  walk_geometry "$id"
  a="$WINE_TMP/settle-a.ppm"
  b="$WINE_TMP/settle-b.ppm"
  import -window root -depth 8 "$a" 2>/dev/null
  while [ $SECONDS -lt $end ]; do
    sleep 0.3
    import -window root -depth 8 "$b" 2>/dev/null
    if ! $PIXELS differ "$a" "$b" "$WX" "$WY" "$WW" "$WH" 100; then return 0; fi
    mv "$b" "$a"
  done
  return 1
}

# walk_answer_box TITLE SECONDS SHOT KEY WHAT: the message box TITLE shows
# within SECONDS, is shot as SHOT once its paint is done, is answered with
# KEY and closes; WHAT names it in the failures.
walk_answer_box() {
  local box
  box=$(walk_window "$1" "$2") || true
  [ -n "$box" ] || fail "no $5"
  walk_settle "$box" || fail "window $box never stopped changing"
  walk_shot "$3" >/dev/null
  walk_key "$4"
  walk_gone "$box" || fail "the $5 did not close"
}

# walk_wait_change ID REF.png [SECONDS]: waits until the window's pixels
# differ from the screenshot REF (a page change, a label that changed).
walk_wait_change() {
  local id=$1 ref=$2 limit=${3:-$WALK_TIMEOUT}
  wait_for "$limit" _walk_changed "$id" "$ref"
}
_walk_changed() {
  walk_geometry "$1"
  local f="$WINE_TMP/change.ppm"
  import -window root -depth 8 "$f" 2>/dev/null
  $PIXELS differ "$f" "$2" "$WX" "$WY" "$WW" "$WH" 100
}

# walk_key KEY...: presses keys in the window that has the keyboard focus.
walk_key() { xdotool key --delay 60 "$@"; }
walk_type() { xdotool type --delay 40 "$1"; }

# walk_click ID X Y: a mouse click at X,Y of the window's client area.
walk_click() {
  walk_geometry "$1"
  xdotool mousemove --sync $((WX + $2)) $((WY + $3)) click 1
}

# walk_colour_at ID X Y: "R G B" of the pixel at X,Y of the window.
walk_colour_at() {
  walk_geometry "$1"
  local f="$WINE_TMP/colour.ppm"
  import -window root -depth 8 "$f" 2>/dev/null
  $PIXELS colour "$f" $((WX + $2)) $((WY + $3))
}

# walk_wait_colour ID X Y "R G B" [SECONDS]: waits until the pixel has that
# colour (give or take a little), e.g. until a page's picture shows.
walk_wait_colour() {
  local id=$1 x=$2 y=$3 want=$4 limit=${5:-$WALK_TIMEOUT}
  wait_for "$limit" _walk_colour_is "$id" "$x" "$y" "$want"
}
_walk_colour_is() {
  local got
  got=$(walk_colour_at "$1" "$2" "$3") || return 1
  python3 - "$got" "$4" <<'EOF'
import sys
a = [int(v) for v in sys.argv[1].split()]
b = [int(v) for v in sys.argv[2].split()]
sys.exit(0 if all(abs(p - q) <= 8 for p, q in zip(a, b)) else 1)
EOF
}

# The wizard's Back and Next buttons (Finish in Next's place once the
# installation is over) lie at the sheet's bottom right, the hidden Cancel
# button's place to their right. walk_next_enabled ID and walk_back_enabled
# ID tell whether the caption is drawn in black (enabled) rather than grey.
walk_next_enabled() { _walk_button_enabled "$1" 190; }
walk_back_enabled() { _walk_button_enabled "$1" 273; }
_walk_button_enabled() {
  walk_geometry "$1"
  local f="$WINE_TMP/button.ppm"
  import -window root -depth 8 "$f" 2>/dev/null
  $PIXELS dark "$f" $((WX + WW - $2)) $((WY + WH - 40)) 66 20
}

# The start every setup test shares: skipped (77) without the win64 setup
# program, an empty OUT folder, fail (message, screenshot, exit 1) and step.
# walk_to_directory EXE [ARG...]: runs EXE with its arguments and goes from
# its welcome dialog over the order-board and font pages, with their
# defaults, to the directory page;
# the sheet's id is left in S. TITLE is the windows' title, PAGE_SPOT the
# spot whose colour tells the pages apart.
walk_to_directory() {
  local name w
  name=$(basename "$1")
  walk_start "$1" "$OUT/shots" "${@:2}"
  w=$(walk_window "$TITLE" 90) || true
  [ -n "$w" ] || fail "$name: no welcome dialog"
  walk_key Return
  walk_gone "$w" || fail "$name: the welcome dialog stayed"
  S=$(walk_window "$TITLE") || true
  [ -n "$S" ] || fail "$name: no wizard"
  walk_wait_colour "$S" "${PAGE_SPOT[@]}" "210 240 200" || fail "$name: no first page"
  walk_key Return
  walk_wait_colour "$S" "${PAGE_SPOT[@]}" "245 225 200" || fail "$name: no font page"
  walk_key Return
  walk_wait_colour "$S" "${PAGE_SPOT[@]}" "235 210 240" || fail "$name: no directory page"
}
# walk_install: Next on the directory page, and the progress page shown (the
# directory page's Next is enabled too: wait for the page before the button).
walk_install() {
  walk_key Return
  walk_wait_colour "$S" "${PAGE_SPOT[@]}" "245 245 190" || fail "no progress page"
}

walk_test_begin() {
  wine_require "$1"
  rm -rf "$2"
  mkdir -p "$2"
}
fail() {
  echo "FAIL: $*" >&2
  walk_shot failure >/dev/null 2>&1 || true
  exit 1
}
