# Shared by scripts/build-windows and scripts/windows/build-qt (sourced, not run): apt as
# root, and the deb-src entries that `apt-get source` needs.

as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
export DEBIAN_FRONTEND=noninteractive

# apt_get ARGS...: apt-get as root, waiting while another apt-get or dpkg holds its locks
# (another build script may be installing at the same moment) rather than failing.
apt_get() {
  local attempt log
  log=$(mktemp)
  for attempt in $(seq 1 60); do
    if "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=60 "$@" >"$log" 2>&1; then
      cat "$log"
      rm -f "$log"
      return 0
    fi
    cat "$log"
    if ! grep -qE 'Could not get lock|Unable to lock|is held by process' "$log"; then
      rm -f "$log"
      return 1
    fi
    echo "apt-get is busy elsewhere; retrying in 10 s (attempt $attempt)"
    sleep 10
  done
  rm -f "$log"
  echo "apt-get stayed locked for 10 minutes" >&2
  return 1
}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# add_source_entry PACKAGE: when apt knows no source of PACKAGE, adds deb-src entries
# mirroring the machine's deb entries (the same URIs, suites, components and keys), so that
# `apt-get source` fetches the sources of the versions the machine installs.
add_source_entry() {
  local package=$1
  if apt-cache showsrc "$package" 2>/dev/null | grep -q "^Package: $package\$"; then
    echo "deb-src present"
    return
  fi
  local entry=/etc/apt/sources.list.d/quillmere-deb-src.sources entries=""
  if compgen -G '/etc/apt/sources.list.d/*.sources' >/dev/null; then
    entries=$(awk 'BEGIN { RS = ""; FS = "\n" }
      {
        is_deb = 0; out = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^#/) continue
          if ($i ~ /^Types:/) {
            if ($i ~ /[ \t]deb([ \t]|$)/) is_deb = 1
            out = out "Types: deb-src\n"
          } else if ($i ~ /^Enabled:[ \t]*no/) {
            is_deb = 0; break
          } else {
            out = out $i "\n"
          }
        }
        if (is_deb) printf "%s\n", out
      }' /etc/apt/sources.list.d/*.sources)
  fi
  if [ -z "$entries" ] && [ -f /etc/apt/sources.list ]; then
    # One-line entries: the same lines as deb-src, which a .sources file cannot hold.
    entry=/etc/apt/sources.list.d/quillmere-deb-src.list
    entries=$(sed -n 's/^deb\([ \t]\)/deb-src\1/p' /etc/apt/sources.list)
  fi
  [ -n "$entries" ] || { echo "no deb entry to mirror as deb-src" >&2; return 1; }
  echo "Adding $entry"
  printf '%s\n' "$entries" | "${as_root[@]}" tee "$entry" >/dev/null
  apt_get update -q
}
