# Shell functions shared by the set-up, test and build scripts; sourced, not run.
# Callers set ROOT to the repository folder first.

VENV=$ROOT/.venv
VENV_PY=$VENV/bin/python

say() { echo "${SAY_AS:-setup}: $*" >&2; }

# Installs the Debian packages given that are not installed yet, saying which first.
apt_install() {
  local need=() pkg
  for pkg in "$@"; do
    dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
  done
  [ ${#need[@]} -eq 0 ] && return 0
  command -v apt-get >/dev/null || { say "need ${need[*]} but apt-get is missing; install them by hand"; return 1; }
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  say "installing ${need[*]} (Debian packages)"
  # The package lists of a fresh machine may be empty or stale.
  "${sudo[@]}" apt-get update -qq >&2
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
}

# pip into the project's virtual environment, quietly. Warnings about find-links
# folders that a machine's pip configuration names but lacks are left out.
venv_pip() {
  pip_in "$VENV_PY" "$@"
}
pip_in() {
  local py=$1 status=0 log
  shift
  log=$(mktemp)
  "$py" -m pip --disable-pip-version-check -q "$@" >"$log" 2>&1 || status=$?
  grep -v -E "^WARNING: Location '[^']*' is ignored: it is neither a file nor a directory" "$log" >&2 || true
  rm -f "$log"
  return "$status"
}

# True when cmake on PATH is at least the version CMakeLists.txt asks for.
system_cmake_ok() {
  local v
  v=$(cmake --version 2>/dev/null | sed -n '1s/^cmake version \([0-9][0-9.]*\).*/\1/p') || return 1
  [ -n "$v" ] || return 1
  [ "$(printf '%s\n3.26\n' "$v" | sort -V | head -n 1)" = 3.26 ]
}

# Puts the virtual environment's tools (cmake, ninja when pip-installed) first on PATH.
use_venv_tools() {
  export PATH="$VENV/bin:$PATH"
}

# Makes sure .venv exists (tools/setup makes it) and puts its tools first on PATH.
need_venv() {
  [ -x "$VENV_PY" ] || "$ROOT/tools/setup"
  use_venv_tools
}

# For scripts that call CMake themselves: a CMake new enough, from .venv when
# the system's is too old or missing, and ninja.
need_cmake() {
  need_venv
  if ! system_cmake_ok; then
    say "installing cmake>=3.26 into .venv (the system's is older or missing)"
    venv_pip install "cmake>=3.26"
  fi
  if ! command -v ninja >/dev/null 2>&1; then
    say "installing ninja into .venv"
    venv_pip install ninja
  fi
}
