# Unattended installation and removal (/S) with the release setup.exe and
# uninstaller: exit codes, what is on disk, the logs.
W32=$JOB_WIN32_DIR
exec bash "$SETUPKIT_ROOT/tests/wine/setup_silent.sh" "$JOB_SETUPKIT" "$W32/ui/setup.exe" \
  "$W32/uninstall/uninstall.exe" "$JOB_OUT"
