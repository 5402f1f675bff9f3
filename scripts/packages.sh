# Sourced by scripts/run and scripts/test: installs the Debian packages of the
# list given that are missing (with sudo when not root).
zor_install_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

# What building the agent needs.
ZOR_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libicu-dev icu-devtools libboost1.81-dev
                    nlohmann-json3-dev libbenchmark-dev libjemalloc-dev)
# What the test tree needs on top.
ZOR_TEST_PACKAGES=(libgtest-dev libgmock-dev clang libclang-rt-dev)
