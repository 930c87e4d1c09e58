#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages by hand from the install components (built with
# Debian's build flags, all hardening on, prefix /usr): libvexanetsdkcpp6
# (runtime, with a shlibs and a symbols file), libvexanetsdkcpp6-dbgsym (its
# detached debug information), libvexanetsdkcpp-dev (development) and
# libvexanetsdk6-test-stand-in (sdk-stand-in: the SDK stand-in, for test
# machines only). The library's dependency on the SDK comes from shlibs entries
# for the SDK's sonames (debian/shlibs.local below), so any package that ships
# them satisfies it. Fails on any warning of dpkg-shlibdeps, on any error or
# warning of lintian that is not listed with its reason in $accepted below
# (prints every finding), and when the packages do not install with apt-get in
# a clean Debian 12 chroot and serve a consumer there (scripts/package-chroot.sh).
# Usage: check-packages.sh [--output <folder>]   keeps the .deb files there
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
output=""
if [ "${1:-}" = "--output" ] && [ -n "${2:-}" ]; then output="$2"
elif [ "$#" -gt 0 ]; then echo "usage: check-packages.sh [--output <folder>]" >&2; exit 2
fi
"$root/scripts/deps.sh" lintian dpkg-dev fakeroot binutils
work="$(mktemp -d /tmp/vexa-packages.XXXXXX)"
trap 'rm -rf "$work"' EXIT
version="$(sed -nE 's/^project\(VexaNetSdkCpp VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")"
revision="$version-1"
arch="$(dpkg --print-architecture)"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
runtime=libvexanetsdkcpp6
dev=libvexanetsdkcpp-dev
dbgsym=$runtime-dbgsym
standin=libvexanetsdk6-test-stand-in
# The SDK's sonames, as packages: a device's SDK package provides these names
# (and libvexanetsdk-dev for its header); the stand-in provides and conflicts with them.
sdk_libraries="libvexanetsdk6, libvexasdk6, libvexacore6"
maintainer="The libvexanetsdkcpp developers <libvexanetsdkcpp@example.org>"

# Findings lintian gives that are left on purpose, one "tag: reason" a line.
accepted="$(cat <<'ACCEPTED'
initial-upload-closes-no-bugs: the packages are an integrator's, built from the install components, not an upload to Debian with an ITP bug to close
link-to-shared-library-in-wrong-package: the SDK stand-in is one package on purpose (libraries, their links and the header), so that one name, conflicting with the real SDK's, stands for the whole stand-in on test machines
package-name-doesnt-match-sonames: the same: one stand-in package for the SDK's three sonames, named as a test stand-in so that nobody mistakes it for the SDK
ACCEPTED
)"

# All of Debian's hardening, immediate binding (-z now) among it.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export CFLAGS CXXFLAGS CPPFLAGS LDFLAGS
CFLAGS="$(dpkg-buildflags --get CFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
build="$work/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_INSTALL_LIBDIR="lib/$multiarch" -DCMAKE_INSTALL_DOCDIR="share/doc/$runtime" \
  -DVEXANETSDK_BUILD_TESTS=OFF -DVEXANETSDK_BUILD_EXAMPLES=OFF -DVEXANETSDK_INSTALL_SDK_STANDIN=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

# changelog <package folder> <package>: the Debian changelog of this build.
changelog() {
  local doc="$1/usr/share/doc/$2"
  mkdir -p "$doc"
  cat >"$doc/changelog.Debian" <<CHANGELOG
libvexanetsdkcpp ($revision) unstable; urgency=medium

  * Built from the install components of libvexanetsdkcpp $version.

 -- $maintainer  $(date -R -d @"${SOURCE_DATE_EPOCH:-0}")
CHANGELOG
  gzip -9n "$doc/changelog.Debian"
}

# control <package folder> <package> <fields...>: DEBIAN/control with the sizes and md5sums.
control() {
  local tree="$1" package="$2"; shift 2
  mkdir -p "$tree/DEBIAN"
  (cd "$tree" && find usr -type f -print0 | sort -z | xargs -0 -r md5sum >DEBIAN/md5sums)
  {
    echo "Package: $package"
    echo "Source: libvexanetsdkcpp"
    echo "Version: $revision"
    echo "Architecture: $arch"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $(du -sk --exclude=DEBIAN "$tree" | cut -f1)"
    printf '%s\n' "$@"
    echo "Homepage: https://example.org/libvexanetsdkcpp"
  } >"$tree/DEBIAN/control"
}

# What dpkg-shlibdeps and dpkg-gensymbols read: the source's control file and
# the shlibs entries of the SDK's sonames.
mkdir -p "$work/debian"
printf 'Source: libvexanetsdkcpp\n\nPackage: %s\nArchitecture: any\n\nPackage: %s\nArchitecture: any\n' \
  "$runtime" "$standin" >"$work/debian/control"
for soname in libvexanetsdk libvexasdk libvexacore; do echo "$soname 6 ${soname}6"; done >"$work/debian/shlibs.local"

pkg="$work/debian/$runtime"
library="usr/lib/$multiarch/libvexanetsdkcpp.so.$version"
DESTDIR="$pkg" cmake --install "$build" --component runtime >/dev/null
# As dh_strip does: the debug information to the -dbgsym package under the build ID, then stripped.
build_id="$(readelf -n "$pkg/$library" | sed -n 's/.*Build ID: //p')"
debug_file="usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug"
mkdir -p "$work/debian/$dbgsym/$(dirname "$debug_file")"
objcopy --only-keep-debug --compress-debug-sections "$pkg/$library" "$work/debian/$dbgsym/$debug_file"
chmod 644 "$work/debian/$dbgsym/$debug_file"
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$pkg/$library"
objcopy --add-gnu-debuglink="$work/debian/$dbgsym/$debug_file" "$pkg/$library"
changelog "$pkg" "$runtime"
mkdir -p "$pkg/DEBIAN"   # where dpkg-shlibdeps sees the package's root
# Every warning counts: one about a library without dependency information is a missing Depends.
depends="$(cd "$work" && dpkg-shlibdeps -O -l"$build/sdkstub" -e"debian/$runtime/$library" 2>"$work/shlibdeps.log" |
  sed -n 's/^shlibs:Depends=//p')"
if [ -s "$work/shlibdeps.log" ]; then cat "$work/shlibdeps.log"; echo "FAILED: dpkg-shlibdeps warned"; exit 1; fi
case "$depends" in *libvexanetsdk6*) ;; *) echo "FAILED: the Depends lack the SDK: $depends"; exit 1 ;; esac
control "$pkg" "$runtime" "Section: libs" "Priority: optional" "Multi-Arch: same" \
  "Depends: $depends" \
  "Description: serialised network SDK calls and D-Bus classes for the device's daemons" \
  " The library serialises calls into the maker's network SDK, runs the SDK's" \
  " plug-in hooks, and gives D-Bus client and server classes over libdbus-1 and" \
  " dbus-glib-1. It needs the maker's SDK libraries (libvexanetsdk.so.6," \
  " libvexasdk.so.6, libvexacore.so.6) at run time."
echo "libvexanetsdkcpp 6 $runtime (>= $version)" >"$pkg/DEBIAN/shlibs"
(cd "$work" && dpkg-gensymbols -q -p"$runtime" -P"$pkg" -v"$version" -e"$pkg/$library" -O"$pkg/DEBIAN/symbols")
sed -i "1a * Build-Depends-Package: $dev" "$pkg/DEBIAN/symbols"
echo "activate-noawait ldconfig" >"$pkg/DEBIAN/triggers"

pkg="$work/debian/$dbgsym"
mkdir -p "$pkg/usr/share/doc" && ln -s "$runtime" "$pkg/usr/share/doc/$dbgsym"
control "$pkg" "$dbgsym" "Section: debug" "Priority: optional" "Multi-Arch: same" \
  "Depends: $runtime (= $revision)" "Auto-Built-Package: debug-symbols" "Build-Ids: $build_id" \
  "Description: debug symbols for $runtime"

pkg="$work/debian/$dev"
DESTDIR="$pkg" cmake --install "$build" --component development >/dev/null
changelog "$pkg" "$dev"
install -m 644 "$root/LICENSE" "$pkg/usr/share/doc/$dev/copyright"
control "$pkg" "$dev" "Section: libdevel" "Priority: optional" "Multi-Arch: same" \
  "Depends: $runtime (= $revision), libvexanetsdk-dev, libdbus-1-dev, libdbus-glib-1-dev, libglib2.0-dev" \
  "Description: serialised network SDK calls and D-Bus classes - development files" \
  " The headers, the pkg-config file and the CMake package of libvexanetsdkcpp." \
  " The headers include the maker's SDK header vexasdk.h, which the SDK's" \
  " development package (libvexanetsdk-dev) provides."

pkg="$work/debian/$standin"
DESTDIR="$pkg" cmake --install "$build" --component sdk-stand-in >/dev/null
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$pkg/usr/lib/$multiarch"/lib*.so.6.*
changelog "$pkg" "$standin"
install -m 644 "$root/LICENSE" "$pkg/usr/share/doc/$standin/copyright"
mkdir -p "$pkg/DEBIAN"
for soname in libvexanetsdk libvexasdk libvexacore; do echo "$soname 6 ${soname}6"; done >"$pkg/DEBIAN/shlibs"
standin_libraries=()
for file in "$pkg/usr/lib/$multiarch"/lib*.so.6.*; do standin_libraries+=("-edebian/$standin/${file#"$pkg"/}"); done
depends="$(cd "$work" && dpkg-shlibdeps -O -l"$build/sdkstub" "${standin_libraries[@]}" 2>"$work/shlibdeps.log" |
  sed -n 's/^shlibs:Depends=//p')"
if [ -s "$work/shlibdeps.log" ]; then cat "$work/shlibdeps.log"; echo "FAILED: dpkg-shlibdeps warned on the stand-in"; exit 1; fi
# Its own libraries' names it provides itself.
depends="$(tr ',' '\n' <<<"$depends" | sed 's/^ *//' | grep -vE '^lib(vexanetsdk|vexasdk|vexacore)6$' | paste -sd, |
  sed 's/,/, /g')"
control "$pkg" "$standin" "Section: devel" "Priority: optional" "Depends: $depends" \
  "Provides: $sdk_libraries, libvexanetsdk-dev" "Conflicts: $sdk_libraries, libvexanetsdk-dev" \
  "Replaces: $sdk_libraries, libvexanetsdk-dev" \
  "Description: test stand-in for the maker's network SDK - never for a device" \
  " Three libraries with the SDK's sonames (libvexanetsdk.so.6, libvexasdk.so.6," \
  " libvexacore.so.6) and its header vexasdk.h, that record their calls and" \
  " configure nothing: the stand-in that libvexanetsdkcpp's tests and consumer" \
  " checks run against. It conflicts with the real SDK's packages and belongs" \
  " on development and test machines only, never in a device's package feed."
for soname in libvexanetsdk libvexasdk libvexacore; do echo "$soname 6 ${soname}6"; done >"$pkg/DEBIAN/shlibs"
echo "activate-noawait ldconfig" >"$pkg/DEBIAN/triggers"

debs=()
for package in "$runtime" "$dbgsym" "$dev" "$standin"; do
  fakeroot dpkg-deb --build --root-owner-group "$work/debian/$package" "$work/${package}_${revision}_$arch.deb" >/dev/null
  debs+=("$work/${package}_${revision}_$arch.deb")
  echo "$package: Depends: $(dpkg-deb -f "$work/${package}_${revision}_$arch.deb" Depends)"; dpkg-deb -c "$work/${package}_${revision}_$arch.deb" | awk '{print "  " $6, $7, $8}'
done

status=0
findings="$(lintian --tag-display-limit 0 --display-info --pedantic --display-experimental "${debs[@]}" 2>&1)" || status=$?
echo "lintian (exit status $status):"
if [ -z "$findings" ]; then echo "  no finding"; else while read -r line; do echo "  $line"; done <<<"$findings"; fi
failed=0
while read -r line; do
  [ -n "$line" ] || continue
  case "$line" in E:* | W:*) ;; *) continue ;; esac
  tag="$(awk '{print $3}' <<<"$line")"
  grep -q "^$tag:" <<<"$accepted" || { echo "FAILED: not accepted: $line"; failed=1; }
done <<<"$findings"
# Findings of any level that the library's packages must not have.
for tag in hardening-no-bindnow hardening-no-relro hardening-no-fortify-functions no-symbols-control-file \
           symbols-file-missing-build-depends-package-field; do
  if grep -E "^[A-Z]: ($runtime|$dbgsym|$dev): $tag" <<<"$findings"; then echo "FAILED: lintian says $tag"; failed=1; fi
done
[ "$failed" -eq 0 ] || exit 1
echo "packages: lintian gives no error or warning beyond those accepted, and no finding of missing hardening or symbols"
if [ -n "$output" ]; then
  mkdir -p "$output" && cp "${debs[@]}" "$output/"
  echo "packages: kept in $output"
fi

mkdir "$work/debs" && cp "${debs[@]}" "$work/debs/"
"$root/scripts/package-chroot.sh" "$work/debs"
