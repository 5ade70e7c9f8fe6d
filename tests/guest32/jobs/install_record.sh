# The install record and the installed-programs entry with the release engine
# and uninstaller: the user's files and links stay, an upgrade is removed whole.
W32=$JOB_WIN32_DIR
export SETUPKIT_SHOTS=$JOB_OUT
exec bash "$SETUPKIT_ROOT/tests/uninstall/wine_record.sh" "$W32/engine/install_driver.exe" \
  "$W32/uninstall/uninstall.exe" "$JOB_PACKAGE_FIXTURE"
