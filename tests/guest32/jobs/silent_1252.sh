# The unattended installation and removal of setup_silent (exit codes, what is
# on disk, names with Chinese characters, the logs) with the release programs
# on a system whose code page is 1252 (English), not 936.
W32=$JOB_WIN32_DIR
export SETUPKIT_WINE_LOCALE=en_US.UTF-8 SETUPKIT_WINE_ACP=1252
exec bash "$SETUPKIT_ROOT/tests/wine/setup_silent.sh" "$JOB_SETUPKIT" "$W32/ui/setup.exe" \
  "$W32/uninstall/uninstall.exe" "$JOB_OUT"
