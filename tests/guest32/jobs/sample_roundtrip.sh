# The sample product packed with the release setup.exe and uninstaller,
# installed through the wizard and removed by the installed 32-bit "卸载.exe".
W32=$JOB_WIN32_DIR
exec bash "$SETUPKIT_ROOT/tests/uninstall/wine_sample_roundtrip.sh" "$JOB_SETUPKIT" "$W32/ui/setup.exe" \
  "$W32/uninstall/uninstall.exe" "$JOB_OUT"
