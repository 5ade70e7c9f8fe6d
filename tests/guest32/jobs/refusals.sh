# Setup files the release setup.exe must refuse, in one Wine start: no package
# and a package cut short (a message box, nothing installed), the ways out of
# the welcome dialog; then damaged packages refused before anything is
# written, and the same package without its integrity record installed. The
# tests of tests/wine/setup_refused.sh and setup_damaged.sh, in that order:
# the first leaves nothing behind, the second installs last.
source "$SETUPKIT_ROOT/tests/wine/lib.sh"
wine_start
wine_session_share
rc=0
step "setup_refused"
bash "$SETUPKIT_ROOT/tests/wine/setup_refused.sh" "$JOB_WIN32_DIR/ui/setup.exe" "$JOB_FIXTURE" "$JOB_OUT/refused" || rc=1
step "setup_damaged"
bash "$SETUPKIT_ROOT/tests/wine/setup_damaged.sh" "$JOB_WIN32_DIR/ui/setup.exe" "$JOB_FIXTURE" "$JOB_OUT/damaged" || rc=1
exit $rc
