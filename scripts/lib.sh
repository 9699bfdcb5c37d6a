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
# The tests, the benchmarks, the end-to-end runs under Xvfb and Weston (the
# Wayland compositor, with Qt's Wayland plugin) and the fuzzers.
ONDARO_PACKAGES=(
    "${ONDARO_DEMO_PACKAGES[@]}"
    libgtest-dev libbenchmark-dev
    fonts-liberation
    xvfb xauth dbus at-spi2-core python3-pyatspi xdotool
    weston qt6-wayland
    clang
)
# The real-kernel run: QEMU and busybox, and xz and zstd for the modules of
# a kernel that ships them compressed; the kernel itself is only
# downloaded, never installed.
ONDARO_VM_PACKAGES=(
    qemu-system-x86 busybox-static xz-utils zstd
)
# Building and checking the Debian package; its build dependencies come
# from debian/control.
ONDARO_PACKAGING_PACKAGES=(
    dpkg-dev debhelper lintian desktop-file-utils appstream
)

say() { printf 'ondaro: %s\n' "$*"; }
fail() { printf 'ondaro: %s\n' "$*" >&2; exit 1; }

# Builds and tests take every core, or as many jobs as
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL say when set, for a
# machine shared with other builds; cmake --build and ctest read them.
for level in CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL; do
    [ -z "${!level:-}" ] || [[ ${!level} =~ ^[1-9][0-9]*$ ]] ||
        fail "$level is '${!level}': set it to a number of jobs, or unset it for one a core"
    export "$level=${!level:-$(nproc)}"
done
unset level

# Installs the Debian packages named that are missing, with sudo when not
# root. With clang comes the sanitizer and fuzzer runtime of the clang that
# is installed, which only clang itself can tell.
ondaro_install_packages() {
    ondaro_apt_install "$@"
    if printf '%s\n' "$@" | grep -qx clang; then
        local version
        version=$(clang -dumpversion) || fail "clang is installed but does not run: try clang --version"
        ondaro_apt_install "libclang-rt-${version%%.*}-dev"
    fi
}

# The command a user types to install something as root here: "sudo " or
# nothing for root, and for a user without sudo a word of what to do.
ondaro_as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        printf ''
    elif command -v sudo >/dev/null; then
        printf 'sudo '
    else
        printf '(as root) '
    fi
}

ondaro_apt_install() {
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
    say "installing Debian packages, which takes a minute or two: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq ||
        fail "apt-get update failed: check the network, /etc/apt/sources.list and /etc/apt/sources.list.d/"
    # Through env: sudo drops the caller's environment, DEBIAN_FRONTEND with it.
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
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
    cmake --build "$1" ||
        fail "building in $1 failed: see the compiler messages above"
}
