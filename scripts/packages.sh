# Sourced by the scripts: the Debian packages they need and one install step
# for those missing. The operator endpoint's libraries are needed by every
# build (tests, release, fuzz, and the agent's run command).
endpoint_packages=(libcpp-httplib-dev nlohmann-json3-dev pkg-config)

# install_missing <package>...: apt-get installs those not yet installed.
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}
