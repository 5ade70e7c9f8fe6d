# The whole wizard with the release setup.exe and uninstaller: the same walk
# and checks as the 64-bit test (tests/wine/setup_e2e.sh).
W32=$JOB_WIN32_DIR
# Packed on the host by run_jobs.sh when it is given.
export SETUPKIT_E2E_PACKED=${JOB_E2E_PACKED:-}
# One protected folder of each kind (each refusal takes most of a minute here).
export SETUPKIT_WALK_BRIEF=1
exec bash "$SETUPKIT_ROOT/tests/wine/setup_e2e.sh" "$W32/ui/setup.exe" "$JOB_FIXTURE" "$JOB_OUT" \
  "$JOB_SETUPKIT" "$W32/uninstall/uninstall.exe"
