# A damaged package with the release setup.exe: refused before anything is
# written; the same package without its integrity record installs in full.
exec bash "$SETUPKIT_ROOT/tests/wine/setup_damaged.sh" "$JOB_WIN32_DIR/ui/setup.exe" "$JOB_FIXTURE" "$JOB_OUT"
