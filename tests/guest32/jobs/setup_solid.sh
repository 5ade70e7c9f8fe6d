# A solid package with the release setup.exe and uninstaller: the wizard and
# /S install it and its uninstaller removes it, checked like setup_e2e;
# damaged solid packages are refused before anything is written.
W32=$JOB_WIN32_DIR
exec bash "$SETUPKIT_ROOT/tests/wine/setup_solid.sh" "$W32/ui/setup.exe" "$JOB_FIXTURE" "$JOB_OUT" \
  "$JOB_SETUPKIT" "$W32/uninstall/uninstall.exe"
