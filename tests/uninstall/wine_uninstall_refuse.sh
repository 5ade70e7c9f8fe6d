#!/usr/bin/env bash
# What the uninstaller must not delete, under Wine: a missing or damaged
# trailer deletes nothing; an uninstaller in a drive root or a system or
# profile folder deletes nothing; links and program groups outside the
# allowed places, and the target of a folder link, stay; a program group
# that holds something else stays, and so does the Programs folder itself.
set -euo pipefail
UNINSTALLER=$1
. "$(dirname "$0")/wine_common.sh"
wine_start
wine_paths

# An uninstaller that must refuse: the error box, then everything still there.
expect_refusal() {
  local exe=$1; shift
  run_uninstaller "$exe"
  answer $WAIT '^卸载$' Return
  expect_present "$@"
}

step "Missing or damaged trailers"
inst="$C/Program Files/Vendor/Broken"
win_inst='C:\Program Files\Vendor\Broken'
mkdir -p "$inst/sub"
echo data >"$inst/sub/data.dat"
echo link >"$DESKTOP/Broken.lnk"
good=(--product Broken --version 1.0 --link "$WIN_DESKTOP\\Broken.lnk" --group "$WIN_PROGRAMS\\Broken")
long=$(printf 'x%.0s' $(seq 300))
for damage in no-trailer cut-one-byte extra-byte long-link ten-links; do
  echo "-- $damage"
  case $damage in
    no-trailer) write_uninstaller "$inst" "${good[@]}" --no-trailer ;;
    cut-one-byte) write_uninstaller "$inst" "${good[@]}"; truncate -s -1 "$inst/卸载.exe" ;;
    extra-byte) write_uninstaller "$inst" "${good[@]}"; printf 'x' >>"$inst/卸载.exe" ;;
    long-link) write_uninstaller "$inst" --product Broken --version 1.0 --link "$WIN_DESKTOP\\$long.lnk" --group "$WIN_PROGRAMS\\Broken" ;;
    ten-links)
      links=()
      for i in $(seq 10); do links+=(--link "$WIN_DESKTOP\\Broken.lnk"); done
      write_uninstaller "$inst" --product Broken --version 1.0 "${links[@]}" --group "$WIN_PROGRAMS\\Broken" ;;
  esac
  expect_refusal "$win_inst\\卸载.exe" "$inst/卸载.exe" "$inst/sub/data.dat" "$DESKTOP/Broken.lnk"
done

step "Uninstallers in places that are never deleted"
echo mine >"$C/Program Files/Vendor/notes.txt"
user=$(basename "$(wine_user_dir)")
places=("$C:C:" "$C/Program Files:C:\\Program Files" "$DESKTOP:$WIN_DESKTOP" "$PROGRAMS:$WIN_PROGRAMS")
# The profile's own folders, also those that have no older folder number.
for sub in Downloads "Saved Games" Contacts "AppData/LocalLow"; do
  mkdir -p "$(wine_user_dir)/$sub"
  places+=("$(wine_user_dir)/$sub:C:\\users\\$user\\${sub//\//\\}")
done
for place in "${places[@]}"; do
  dir=${place%%:*}
  win=${place#*:}
  echo "-- $win"
  write_uninstaller "$dir" "${good[@]}"
  expect_refusal "$win\\卸载.exe" "$dir/卸载.exe" "$C/Program Files/Vendor/notes.txt" \
    "$inst/sub/data.dat" "$DESKTOP/Broken.lnk" "$C/windows/system32"
  rm -f "$dir/卸载.exe"
done

step "Links and a program group outside the allowed places"
inst="$C/Program Files/Vendor/Odd"
mkdir -p "$inst/sub" "$C/elsewhere" "$PROGRAMS/Other"
echo data >"$inst/sub/data.dat"
echo precious >"$C/elsewhere/keep.txt"
ln -s "$C/elsewhere" "$inst/sub/linked"  # Wine shows a Linux folder symlink as a folder link
# Removing a link to an empty folder by its name removes the folder under Wine.
mkdir -p "$C/empty elsewhere"
ln -s "$C/empty elsewhere" "$inst/sub/linked-empty"
echo x >"$C/windows/something.lnk"
echo x >"$(wine_user_dir)/outside.lnk"
echo x >"$DESKTOP/notes.txt"
echo x >"$PROGRAMS/Other/x.lnk"
echo x >"$DESKTOP/Odd.lnk"
write_uninstaller "$inst" --product Odd --version 1.0 \
  --link 'C:\windows\something.lnk' --link "$WIN_DESKTOP\\..\\outside.lnk" \
  --link "$WIN_DESKTOP\\notes.txt" --link "$WIN_PROGRAMS\\Other\\x.lnk" \
  --link "$WIN_DESKTOP\\Odd.lnk" --group "$WIN_PROGRAMS\\..\\.."
run_uninstaller 'C:\Program Files\Vendor\Odd\卸载.exe'
answer $WAIT '^卸载 Odd$' Return
id=$(wine_window $WAIT '^卸载未完成$') || fail "no report of what stayed"
expect_present "$C/windows/something.lnk" "$(wine_user_dir)/outside.lnk" "$DESKTOP/notes.txt" \
  "$PROGRAMS/Other/x.lnk" "$C/elsewhere/keep.txt" "$C/empty elsewhere" "$PROGRAMS"
expect_gone "$DESKTOP/Odd.lnk" "$inst/卸载.exe" "$inst/sub/data.dat"
wine_keys "$id" Return
wine_window_gone $WAIT "$id" '^卸载未完成$' || fail "report did not close"

step "A program group that holds something else"
inst="$C/Program Files/Vendor/Shared"
mkdir -p "$inst" "$PROGRAMS/Shared"
echo x >"$inst/main.exe"
echo x >"$PROGRAMS/Shared/Shared.lnk"
echo mine >"$PROGRAMS/Shared/Mine.lnk"
write_uninstaller "$inst" --product Shared --version 1.0 \
  --link "$WIN_PROGRAMS\\Shared\\Shared.lnk" --group "$WIN_PROGRAMS\\Shared"
run_uninstaller 'C:\Program Files\Vendor\Shared\卸载.exe'
answer $WAIT '^卸载 Shared$' Return
id=$(wine_window $WAIT '^卸载完成$') || fail "no success message"
expect_gone "$inst" "$PROGRAMS/Shared/Shared.lnk"
expect_present "$PROGRAMS/Shared/Mine.lnk"
wine_keys "$id" Return
wine_window_gone $WAIT "$id" '^卸载完成$' || fail "success message did not close"

step "An empty program-group name: links right in the Programs folder"
inst="$C/Program Files/Vendor/Flat"
mkdir -p "$inst"
echo x >"$inst/main.exe"
echo x >"$PROGRAMS/Flat.lnk"
write_uninstaller "$inst" --product Flat --version 1.0 \
  --link "$WIN_PROGRAMS\\\\Flat.lnk" --group "$WIN_PROGRAMS\\"
run_uninstaller 'C:\Program Files\Vendor\Flat\卸载.exe'
answer $WAIT '^卸载 Flat$' Return
id=$(wine_window $WAIT '^卸载完成$') || fail "no success message"
expect_gone "$inst" "$PROGRAMS/Flat.lnk"
expect_present "$PROGRAMS" "$PROGRAMS/StartUp" "$PROGRAMS/Shared/Mine.lnk"
wine_keys "$id" Return
wine_window_gone $WAIT "$id" '^卸载完成$' || fail "success message did not close"
echo "ok"
