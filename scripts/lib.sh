# Shared by the scripts: installs what the build needs and builds. Safe to
# run again: installed packages are skipped, the build is incremental.

ONDARO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# A build without tests: the programs alone.
ONDARO_BUILD_PACKAGES=(
    build-essential cmake pkg-config
    qt6-base-dev libhidapi-dev libudev-dev
)
# The demo shows its window with these fonts where the desktop has none.
ONDARO_DEMO_PACKAGES=(
    "${ONDARO_BUILD_PACKAGES[@]}"
    fonts-dejavu-core
)
# The tests, the benchmarks, the end-to-end run under Xvfb and the fuzzers.
ONDARO_PACKAGES=(
    "${ONDARO_DEMO_PACKAGES[@]}"
    libgtest-dev libbenchmark-dev
    fonts-liberation
    xvfb xauth dbus at-spi2-core python3-pyatspi xdotool
    clang libclang-rt-14-dev
)
# The real-kernel run: QEMU and busybox; the kernel itself is only
# downloaded, never installed.
ONDARO_VM_PACKAGES=(
    qemu-system-x86 busybox-static
)
# Building and checking the Debian package; its build dependencies come
# from debian/control.
ONDARO_PACKAGING_PACKAGES=(
    dpkg-dev debhelper lintian desktop-file-utils appstream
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

# ondaro_configure BUILD_DIR [cmake options...]
ondaro_configure() {
    local dir=$1
    shift
    cmake -S "$ONDARO_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null ||
        fail "configuring the build in $dir failed: see the CMake messages above"
}

# ondaro_build BUILD_DIR [cmake options...]
ondaro_build() {
    ondaro_configure "$@"
    cmake --build "$1" -j "$(nproc)" ||
        fail "building in $1 failed: see the compiler messages above"
}
