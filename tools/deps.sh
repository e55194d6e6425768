# Sourced by run.sh and test.sh: installs the Debian packages the build and the tests need.
# shellcheck shell=bash

LOGGER_PACKAGES=(
  cmake ninja-build g++ make pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libexpat1-dev zlib1g-dev
  libssl-dev openssl
  python3 python3-crcmod python3-cryptography python3-scapy python3-can python3-canmatrix python3-numpy python3-scipy
  python3-gps python3-nmea2
  libxml2-utils libxml2-dev
  valgrind
  clang libclang-rt-dev
  iproute2
  7zip
)

logger_install_deps() {
  local missing=()
  local p
  for p in "${LOGGER_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo="sudo"
    else
      echo "error: packages missing (${missing[*]}) and neither root nor sudo is available." >&2
      echo "       Install them with: apt-get install ${missing[*]}" >&2
      return 1
    fi
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# logger_build DIR [cmake options...]: configures once, then builds incrementally.
logger_build() {
  local dir="$1"
  shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja "$@"
  fi
  cmake --build "$dir" -j "$(nproc)"
}
