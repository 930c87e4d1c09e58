#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages libvexanetsdkcpp6 and libvexanetsdkcpp-dev by hand
# from the install components Runtime and Development (built with Debian's
# build flags, prefix /usr), and runs lintian on both. Fails on any error or
# warning of lintian that is not listed with its reason in $accepted below;
# prints every finding.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh" lintian dpkg-dev fakeroot
work="$(mktemp -d /tmp/vexa-packages.XXXXXX)"
trap 'rm -rf "$work"' EXIT
version="$(sed -nE 's/^project\(VexaNetSdkCpp VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")"
revision="$version-1"
arch="$(dpkg --print-architecture)"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
runtime=libvexanetsdkcpp6
dev=libvexanetsdkcpp-dev
maintainer="The libvexanetsdkcpp developers <libvexanetsdkcpp@example.org>"

# Findings lintian gives that are left on purpose, one "tag: reason" a line.
accepted="$(cat <<'ACCEPTED'
initial-upload-closes-no-bugs: the packages are an integrator's, built from the install components, not an upload to Debian with an ITP bug to close
ACCEPTED
)"

export CFLAGS CXXFLAGS CPPFLAGS LDFLAGS
CFLAGS="$(dpkg-buildflags --get CFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
build="$work/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_INSTALL_LIBDIR="lib/$multiarch" -DCMAKE_INSTALL_DOCDIR="share/doc/$runtime" \
  -DVEXANETSDK_BUILD_TESTS=OFF -DVEXANETSDK_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target vexanetsdkcpp >/dev/null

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
  (cd "$tree" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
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

pkg="$work/$runtime"
DESTDIR="$pkg" cmake --install "$build" --component Runtime >/dev/null
# As dh_strip strips a shared library.
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$pkg/usr/lib/$multiarch/libvexanetsdkcpp.so.$version"
changelog "$pkg" "$runtime"
mkdir -p "$work/debian" && echo "Source: libvexanetsdkcpp" >"$work/debian/control"
echo "Package: $runtime" >>"$work/debian/control"
depends="$(cd "$work" && dpkg-shlibdeps --ignore-missing-info -O -l"$build/sdkstub" \
  -e"$pkg/usr/lib/$multiarch/libvexanetsdkcpp.so.$version" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')"
control "$pkg" "$runtime" "Section: libs" "Priority: optional" "Multi-Arch: same" \
  "Depends: $depends" \
  "Description: serialised network SDK calls and D-Bus classes for the device's daemons" \
  " The library serialises calls into the maker's network SDK, runs the SDK's" \
  " plug-in hooks, and gives D-Bus client and server classes over libdbus-1 and" \
  " dbus-glib-1. It needs the maker's SDK libraries (libvexanetsdk.so.6," \
  " libvexasdk.so.6, libvexacore.so.6) at run time."
echo "libvexanetsdkcpp 6 $runtime (>= $version)" >"$pkg/DEBIAN/shlibs"
echo "activate-noawait ldconfig" >"$pkg/DEBIAN/triggers"

pkg="$work/$dev"
DESTDIR="$pkg" cmake --install "$build" --component Development >/dev/null
changelog "$pkg" "$dev"
install -m 644 "$root/LICENSE" "$pkg/usr/share/doc/$dev/copyright"
control "$pkg" "$dev" "Section: libdevel" "Priority: optional" "Multi-Arch: same" \
  "Depends: $runtime (= $revision), libdbus-1-dev, libdbus-glib-1-dev, libglib2.0-dev" \
  "Description: serialised network SDK calls and D-Bus classes - development files" \
  " The headers, the pkg-config file and the CMake package of libvexanetsdkcpp." \
  " The headers include the maker's SDK header vexasdk.h, which the SDK provides."

debs=()
for package in "$runtime" "$dev"; do
  fakeroot dpkg-deb --build --root-owner-group "$work/$package" "$work/${package}_${revision}_$arch.deb" >/dev/null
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
[ "$failed" -eq 0 ] || exit 1
echo "packages: lintian gives no error or warning beyond those accepted"
