# Sourced by scripts/vm-test after lib.sh: the Debian packages the VM boots
# and runs (the kernel, udev), each downloaded once into the cache named by
# $cache and only unpacked, never installed. Uses say, fail and apt-get;
# needs $cache and $work set.

# fetch_deb PACKAGE: PACKAGE unpacked into $cache/PACKAGE/x, from this
# machine's apt sources, downloaded once and kept: a cached one counts as
# available. On failure, apt-get's last word is in $fetch_error.
fetch_error=
fetch_deb() {
    local package=$1 dir=$cache/$1 out
    [ -f "$dir/done" ] && return 0
    say "downloading $package (not installed on this machine, only unpacked for the VM)"
    rm -rf "$dir" && mkdir -p "$dir/deb"
    if ! out=$(cd "$dir/deb" && apt-get download "$package" 2>&1); then
        fetch_error=$(grep -v '^W: Download is performed unsandboxed' <<<"$out" | grep . | tail -n1)
        rm -rf "$dir"
        return 1
    fi
    dpkg-deb -x "$dir"/deb/*.deb "$dir/x" ||
        fail "unpacking $package failed: see dpkg-deb's message above; remove $dir and run again"
    touch "$dir/done"
}

# ondaro_vm_kernel PINNED: the kernel for the VM. Sets kernel_package,
# kernel_dir (the package unpacked in x/) and kernel_note (why it is this
# one), and says on one line which it took: the package ONDARO_VM_KERNEL_DEB
# names, else PINNED, else the one linux-image-amd64 depends on in this
# machine's apt sources, else one cached from an earlier run. Fails only
# when none can be had, naming what it tried.
ondaro_vm_kernel() {
    local pinned=$1 pin_error default default_error cached why
    kernel_package=$pinned
    if [ -n "${ONDARO_VM_KERNEL_DEB:-}" ]; then
        [ -f "$ONDARO_VM_KERNEL_DEB" ] ||
            fail "ONDARO_VM_KERNEL_DEB names $ONDARO_VM_KERNEL_DEB, which is not a file: name a kernel .deb, or unset it for the pinned kernel"
        kernel_package=$(dpkg-deb -f "$ONDARO_VM_KERNEL_DEB" Package) ||
            fail "ONDARO_VM_KERNEL_DEB names $ONDARO_VM_KERNEL_DEB, which dpkg-deb cannot read: name a kernel .deb"
        kernel_dir=$work/kernel-deb
        rm -rf "$kernel_dir" && mkdir -p "$kernel_dir"
        dpkg-deb -x "$ONDARO_VM_KERNEL_DEB" "$kernel_dir/x" ||
            fail "unpacking $ONDARO_VM_KERNEL_DEB failed: see dpkg-deb's message above"
        kernel_note="from ONDARO_VM_KERNEL_DEB, not the pinned $pinned"
        say "kernel for the VM: $kernel_package, from $ONDARO_VM_KERNEL_DEB (ONDARO_VM_KERNEL_DEB) instead of the pinned $pinned"
    elif fetch_deb "$kernel_package"; then
        kernel_dir=$cache/$kernel_package
        kernel_note="the pinned one, kernel_package= in scripts/vm-test"
        say "kernel for the VM: $kernel_package, the pinned one"
    else
        pin_error=$fetch_error
        default=$(apt-cache depends linux-image-amd64 2>/dev/null |
            awk '/Depends: linux-image-[0-9]/ {print $2; exit}' || true)
        if [ -n "$default" ] && fetch_deb "$default"; then
            kernel_package=$default
            why="the one linux-image-amd64 depends on in this machine's apt sources"
        else
            if [ -n "$default" ]; then
                default_error="$default, which linux-image-amd64 depends on (apt-get download: $fetch_error)"
            else
                default_error="linux-image-amd64 (not in this machine's apt sources)"
            fi
            cached=$(find "$cache" -mindepth 2 -maxdepth 2 -path "$cache/linux-image-*/done" -printf '%h\n' |
                sort -V | tail -n1)
            [ -n "$cached" ] ||
                fail "no kernel for the VM: tried the pinned $kernel_package (apt-get download: $pin_error), then $default_error, and found none cached in $cache: check the network and the apt sources (apt-get update), or set ONDARO_VM_KERNEL_DEB to a kernel .deb"
            kernel_package=$(basename "$cached")
            why="one cached from an earlier run (also tried: $default_error)"
        fi
        kernel_dir=$cache/$kernel_package
        kernel_note="not the pinned $pinned, which apt-get could not download"
        say "kernel for the VM: $kernel_package, $why, instead of the pinned $pinned (kernel_package= in scripts/vm-test), as apt-get download of it failed: $pin_error"
    fi
}
