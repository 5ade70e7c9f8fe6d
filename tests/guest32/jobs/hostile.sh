# Hostile input with the release setup.exe and uninstaller: the five worst
# cases of the table (tests/wine/hostile.py) through the same driver. u1, u2:
# the uninstaller deleting a file outside (the user's document) through a
# link; l1: the installer writing outside through a junction; l4: /D= through
# a link into the Windows folder; r1: a package alone deleting other
# programs' links with an install record of its own.
W32=$JOB_WIN32_DIR
exec bash "$SETUPKIT_ROOT/tests/wine/hostile.sh" "$JOB_HEX_SETUP" "$W32/ui/setup.exe" \
  "$W32/uninstall/uninstall.exe" "$JOB_OUT" u1 u2 l1 l4 r1
