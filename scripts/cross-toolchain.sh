# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the big-endian runs, which set $root to the project's folder. Helpers for a cross compiler unpacked from
# Debian's packages into a folder of the build's own (installing them would
# remove gcc-multilib, which the 32-bit x86 run needs), for Debian packages of
# another architecture unpacked into a sysroot, and for running that
# architecture's programs under qemu-user.

# need_packages <package>...: installs the host's Debian packages that are missing.
need_packages() {
  "${root:?}/scripts/deps.sh" "$@"
}

# fetch_debs <folder> <package>...: the packages' current .deb files in the
# folder. Files already there are kept while they are the archive's current
# versions; stale ones are removed and the set is downloaded anew.
fetch_debs() {
  local folder="$1"; shift
  mkdir -p "$folder"
  local uris
  uris="$(apt-get download --print-uris "$@" 2>/dev/null)" || {
    apt-get update -qq
    uris="$(apt-get download --print-uris "$@")"
  }
  local wanted; wanted="$(awk '{print $2}' <<<"$uris" | sort)"
  local present; present="$(find "$folder" -maxdepth 1 -name '*.deb' -printf '%f\n' | sort)"
  [ "$wanted" = "$present" ] && return 0
  rm -f "$folder"/*.deb
  (cd "$folder" && apt-get download -qq "$@" 2>&1 | { grep -v unsandboxed || true; })
}

# unpack_debs <target folder> <.deb>...: dpkg -x each into the folder.
unpack_debs() {
  local target="$1"; shift
  mkdir -p "$target"
  for deb in "$@"; do dpkg -x "$deb" "$target"; done
}

# debs_digest <folder>: one checksum of the names of the .deb files there (name
# and version), to tell when an unpacked tree is out of date.
debs_digest() {
  find "$1" -maxdepth 1 -name '*.deb' -printf '%f\n' | sort | sha256sum | cut -d' ' -f1
}

# cross_toolchain <folder> <Debian architecture> <triplet>: GCC 12 for the
# triplet, unpacked into <folder>, with its C library and libatomic; the
# compilers end up as <folder>/usr/bin/<triplet>-gcc and -g++. The assembler and
# linker are the host's binutils-<triplet>.
cross_toolchain() {
  local folder="$1" arch="$2" triplet="$3"
  need_packages "binutils-$triplet"
  fetch_debs "$folder/debs" \
    "cpp-12-$triplet" "gcc-12-$triplet" "g++-12-$triplet" "gcc-12-$triplet-base" \
    "libstdc++-12-dev-$arch-cross" "libgcc-12-dev-$arch-cross" "libstdc++6-$arch-cross" \
    "libgcc-s1-$arch-cross" "libatomic1-$arch-cross" "libc6-$arch-cross" "libc6-dev-$arch-cross" \
    "linux-libc-dev-$arch-cross"
  local digest; digest="$(debs_digest "$folder/debs")"
  if [ "$(cat "$folder/unpacked.stamp" 2>/dev/null)" = "$digest" ]; then return 0; fi
  rm -rf "${folder:?}/usr"
  unpack_debs "$folder" "$folder"/debs/*.deb
  local tooldir="$folder/usr/$triplet"
  # The C library's linker scripts name /usr/<triplet>/lib; point them into the folder.
  { grep -l "GNU ld script" "$tooldir"/lib/*.so 2>/dev/null || true; } | while IFS= read -r script; do
    sed -i "s|/usr/$triplet/|$tooldir/|g" "$script"
  done
  # The compiler driver looks for as and ld in its tool folder.
  mkdir -p "$tooldir/bin"
  for tool in as ld ld.bfd ar nm ranlib strip objcopy objdump; do
    ln -sfn "/usr/bin/$triplet-$tool" "$tooldir/bin/$tool"
  done
  for tool in gcc g++ cpp gcc-ar gcc-nm gcc-ranlib; do
    ln -sfn "$triplet-$tool-12" "$folder/usr/bin/$triplet-$tool"
  done
  echo "$digest" >"$folder/unpacked.stamp"
}

# make_links_relative <root>: absolute symbolic links inside an unpacked root
# point into the host; make them point inside the root.
make_links_relative() {
  local sysroot="$1"
  find "$sysroot" -type l -lname '/*' | while read -r link; do
    local target; target="$(readlink "$link")"
    local dir; dir="$(dirname "${link#"$sysroot"}")"
    ln -sfn "$(realpath -s -m --relative-to="$dir" "$target")" "$link"
  done
}

# enable_binfmt: lets the kernel run foreign programs through qemu-user, so that
# test programs that start themselves or each other run as well.
enable_binfmt() {
  need_packages qemu-user-static binfmt-support
  if [ ! -e /proc/sys/fs/binfmt_misc/status ]; then
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  fi
  local name
  for name in "$@"; do
    [ -e "/proc/sys/fs/binfmt_misc/$name" ] || update-binfmts --enable "$name"
    [ -e "/proc/sys/fs/binfmt_misc/$name" ] || { echo "binfmt_misc has no $name entry"; return 1; }
  done
}

# cross_build_and_test <work folder> <toolchain file> <triplet> <sysroot> <file pattern>:
# builds the tree into <work folder>/build with the cross compiler unpacked there,
# against the SDK stand-in and with the tests, both chosen (a cross build has neither by default),
# checks that `file` describes the library as <file pattern>, checks that its
# messages on the bus are big-endian, and runs the whole suite under qemu.
cross_build_and_test() {
  local work="$1" toolchain="$2" triplet="$3" sysroot="$4" pattern="$5"
  VEXA_BUILD_DIR="$work/build" "${root:?}/scripts/build.sh" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$toolchain" \
    -DVEXANETSDK_CROSS_PREFIX="$work/toolchain/usr/bin/$triplet-" \
    -DVEXANETSDK_SDK_STANDIN=ON -DVEXANETSDK_BUILD_TESTS=ON \
    -DVEXANETSDK_TEST_TIMEOUT=900 \
    -DVEXANETSDK_SYSROOT="$sysroot"
  local library="$work/build/libvexanetsdkcpp.so.6"
  file -L "$library"
  file -bL "$library" | grep -q "$pattern" || { echo "the library is not $pattern"; return 1; }

  # The target's programs find their loader and libraries in the sysroot; children inherit it.
  export QEMU_LD_PREFIX="$sysroot"
  "$root/scripts/check-byte-order.sh" "$work/build" B >"$work/byte-order.log" 2>&1 ||
    { cat "$work/byte-order.log"; return 1; }
  grep -E "member=(Describe|RunHook|Hola)$|^the library|^byte order" "$work/byte-order.log"
  "$root/scripts/run-ctest.sh" cross --test-dir "$work/build" --output-on-failure -j "$(nproc)" --timeout 900
}
