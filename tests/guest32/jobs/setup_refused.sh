# Refused packages (no package, one cut short): a message box, a failed exit,
# nothing installed; the About box; a package without pictures and texts.
exec bash "$SETUPKIT_ROOT/tests/wine/setup_refused.sh" "$JOB_WIN32_DIR/ui/setup.exe" "$JOB_FIXTURE" "$JOB_OUT"
