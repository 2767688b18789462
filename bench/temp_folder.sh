# Sourced by the bench scripts: the temporary folder the tests and benchmarks take
# (tests/support/TempFolder.h), TMPDIR where it names a folder, else /tmp.
temp_folder() {
  if [ -n "${TMPDIR:-}" ] && [ -d "$TMPDIR" ]; then printf '%s\n' "$TMPDIR"; else echo /tmp; fi
}
