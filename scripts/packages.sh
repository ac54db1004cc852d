# Debian packages the build, the tests and the demo need; sourced by the entry scripts.
QUORVEL_PACKAGES=(
  g++ cmake ninja-build pkg-config make
  libboost-dev libboost-thread-dev libboost-date-time-dev libboost-filesystem-dev
  libboost-system-dev libboost-chrono-dev libboost-locale-dev libboost-iostreams-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libwxgtk3.2-dev libgtk-3-dev libsqlite3-dev sqlite3 libsystemd-dev libinih-dev
  xvfb xauth xdotool maim strace gdb tzdata e2fsprogs
)

# Installs what is missing, with one apt-get update at most.
quorvel_install_packages() {
  local missing=()
  local p
  for p in "${QUORVEL_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}
