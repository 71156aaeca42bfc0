# Sourced by the README's commands: installs the Debian packages the project needs when any is
# missing (as root; otherwise says what to install).
# The list of DESIGN.md, the NIST vectors the signature tests read, the Unicode data the letter
# case table is generated from, the fuzzing runtime, the openssl and curl commands (test
# certificates, the download benchmark), aria2c (the reference of the latency benchmark), zsync
# (the reference of the chunk-level update benchmark), the title font that assets/generate.py
# draws with, and python3 (the small helpers of the demo and the end-to-end test).
# The compilers, CMake, GoogleTest and clang-format come with the machine.
MORVANE_PACKAGES="g++-mingw-w64-x86-64-posix wine64 wine fonts-wine xvfb xdotool imagemagick
nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libboost-dev nginx clang libfuzzer-14-dev
libclang-rt-14-dev python3-cryptography-vectors unicode-data openssl curl fonts-urw-base35 python3
aria2 zsync"

morvane_install_packages() {
  local missing=()
  local p
  for p in $MORVANE_PACKAGES; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "run as root, or install these packages first: ${missing[*]}" >&2
    return 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
}
