# A job for scripts/guest32/run.sh: installs each setup of JOB_SETUPS (a
# folder of NAME.exe) silently into a folder of its own, one after the other
# in one prefix, and writes "NAME EXIT-CODE SECONDS" lines to $JOB_OUT/times.
source "$SETUPKIT_ROOT/tests/wine/lib.sh"
wine_start
mkdir -p "$JOB_OUT"
: >"$JOB_OUT/times"
for exe in "$JOB_SETUPS"/*.exe; do
  name=$(basename "$exe" .exe)
  start=$(date +%s.%N)
  rc=0
  # wine returns when the program ends; waiting for the wineserver would wait
  # for the idle process that wine_start keeps running in the guest.
  "$WINE" "$exe" /S "/D=C:\\bench-$name" || rc=$?
  echo "$name $rc $(python3 -c "import sys; print('%.2f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$start" "$(date +%s.%N)")" \
    >>"$JOB_OUT/times"
done
cat "$JOB_OUT/times"
