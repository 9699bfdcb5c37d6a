# Shared by scripts/demo and scripts/test: installs what the build needs and
# builds. Safe to run again: installed packages are skipped, the build is
# incremental.

ONDARO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

ONDARO_PACKAGES=(
    build-essential cmake pkg-config
    qt6-base-dev libhidapi-dev libudev-dev
    libgtest-dev libbenchmark-dev
    fonts-liberation fonts-dejavu-core
    xvfb xauth dbus at-spi2-core python3-pyatspi xdotool
    clang libclang-rt-14-dev
)

say() { printf 'ondaro: %s\n' "$*"; }
fail() { printf 'ondaro: %s\n' "$*" >&2; exit 1; }

ondaro_install_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null ||
            fail "installing packages (${missing[*]}) needs root rights, and sudo is not installed"
        sudo=(sudo)
    fi
    say "installing Debian packages: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq ||
        fail "apt-get update failed: check the network and /etc/apt/sources.list"
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null ||
        fail "apt-get install of ${missing[*]} failed: see the messages above"
}

# ondaro_build BUILD_DIR [cmake options...]
ondaro_build() {
    local dir=$1
    shift
    cmake -S "$ONDARO_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null ||
        fail "configuring the build in $dir failed: see the CMake messages above"
    cmake --build "$dir" -j "$(nproc)" ||
        fail "building in $dir failed: see the compiler messages above"
}
