#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages by hand from the install components (built with
# Debian's build flags, all hardening on, prefix /usr): libvexanetsdkcpp6
# (runtime, with a shlibs file and the symbols file of packaging/, checked with
# dpkg-gensymbols -c4), libvexanetsdkcpp6-dbgsym (its detached debug
# information), libvexanetsdkcpp-dev (development), each with a DEP-5
# copyright file and a changelog dated by the last commit; then installs them
# with apt-get in a clean Debian 12 chroot, where a consumer must build and run
# (scripts/package-chroot.sh). Two ways, each alone with its name as argument:
#   stand-in  against the SDK stand-in, packaged too as libvexanetsdk6-test-stand-in
#             (for test machines only); the SDK is no dpkg package there, so the
#             dependency on it is a setting: VEXA_SDK_DEPENDS (default: each
#             soname's package, libvexanetsdk6, libvexasdk6, libvexacore6) for
#             libvexanetsdkcpp6, VEXA_SDK_DEV_DEPENDS (default libvexanetsdk-dev)
#             for libvexanetsdkcpp-dev;
#   vendor    against a vendor-style SDK package that the script makes itself
#             (vexa-maker-sdk-runtime with three sonames and a shlibs file of its
#             own, vexa-maker-sdk-dev with vexasdk.h), installed in a chroot where
#             dpkg-shlibdeps takes the dependency from its shlibs file as
#             Debian's build does, and dpkg-query names the header's package.
# Fails on any warning of dpkg-shlibdeps or dpkg-gensymbols -c4, on any error or
# warning of lintian that is not listed with its reason in $accepted below
# (prints every finding), on a lintian finding the packages must not have, and
# when the packages do not install and serve a consumer in the chroot.
# Usage: check-packages.sh [--output <folder>] [stand-in] [vendor]   (none: both)
#   --output keeps the .deb files there, in a folder per way
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
output=""
if [ "${1:-}" = "--output" ] && [ -n "${2:-}" ]; then output="$2"; shift 2; fi
ways=("$@")
[ "${#ways[@]}" -gt 0 ] || ways=(stand-in vendor)
for way in "${ways[@]}"; do
  case "$way" in stand-in | vendor) ;; *) echo "usage: check-packages.sh [--output <folder>] [stand-in] [vendor]" >&2; exit 2 ;; esac
done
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
# The SDK's sonames, as packages: the stand-in provides and conflicts with these
# names (and libvexanetsdk-dev, for its header), which are also the default of
# the settings VEXA_SDK_DEPENDS and VEXA_SDK_DEV_DEPENDS.
sdk_libraries="libvexanetsdk6, libvexasdk6, libvexacore6"
maintainer="The libvexanetsdkcpp developers <libvexanetsdkcpp@example.org>"
# The changelogs' date: the last commit's, as Debian's tools take SOURCE_DATE_EPOCH.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null)" ||
    { echo "FAILED: no SOURCE_DATE_EPOCH and no git history to date the changelog"; exit 1; }
fi
export SOURCE_DATE_EPOCH

# Findings lintian gives that are left on purpose, one "tag: reason" a line.
accepted="$(cat <<'ACCEPTED'
initial-upload-closes-no-bugs: the packages are an integrator's, built from the install components, not an upload to Debian with an ITP bug to close
link-to-shared-library-in-wrong-package: the SDK stand-in is one package on purpose (libraries, their links and the header), so that one name, conflicting with the real SDK's, stands for the whole stand-in on test machines
package-name-doesnt-match-sonames: the same: one stand-in package for the SDK's three sonames, named as a test stand-in so that nobody mistakes it for the SDK
ACCEPTED
)"
# Overridden in the package, with the reason (packaging/libvexanetsdkcpp6.lintian-overrides):
# exit-in-shared-library, the _exit(1) of a daemon whose bus connection is lost under its loop.

# All of Debian's hardening, immediate binding (-z now) among it.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export CFLAGS CXXFLAGS CPPFLAGS LDFLAGS
CFLAGS="$(dpkg-buildflags --get CFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
# changelog <package folder> <package>: the Debian changelog of this build.
changelog() {
  local doc="$1/usr/share/doc/$2"
  mkdir -p "$doc"
  cat >"$doc/changelog.Debian" <<CHANGELOG
libvexanetsdkcpp ($revision) unstable; urgency=medium

  * Built from the install components of libvexanetsdkcpp $version.

 -- $maintainer  $(date -u -R -d @"$SOURCE_DATE_EPOCH")
CHANGELOG
  touch -d @"$SOURCE_DATE_EPOCH" "$doc/changelog.Debian"
  gzip -9n "$doc/changelog.Debian"
}

# copyright <package folder> <package> [stand-in]: the DEP-5 copyright file, with
# the stanza of the stand-in's files where the package ships them.
copyright() {
  local doc="$1/usr/share/doc/$2"
  mkdir -p "$doc"
  {
    echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
    echo "Upstream-Name: libvexanetsdkcpp"
    echo "Upstream-Contact: $maintainer"
    echo "Source: https://example.org/libvexanetsdkcpp"
    echo
    echo "Files: *"
    echo "Copyright: $(sed -n 's/^Copyright (c) //p' "$root/LICENSE")"
    echo "License: MIT"
    if [ "${3:-}" = stand-in ]; then
      echo
      echo "Files: sdkstub/*"
      echo "Copyright: $(sed -n 's/^Copyright (c) //p' "$root/LICENSE")"
      echo "License: MIT"
      echo "Comment: The SDK stand-in: this project's own code, not the maker's SDK,"
      echo " with the SDK's sonames and header for test machines only."
    fi
    echo
    echo "License: MIT"
    sed -n '/^Permission is hereby granted/,$p' "$root/LICENSE" | sed 's/^$/./; s/^/ /'
  } >"$doc/copyright"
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

# symbols <package folder>: DEBIAN/symbols from packaging/'s file, failing on any
# symbol removed or added without its line there (scripts/check-symbols.sh:
# dpkg-gensymbols -c4, and the file's lines against the exported names).
symbols() {
  local pkg="$1"
  "$root/scripts/check-symbols.sh" "$pkg/$library" "$arch" "$pkg/DEBIAN/symbols" ||
    { echo "FAILED: the library's symbols differ from packaging/$runtime.symbols"; exit 1; }
}

# The check above can fail: a file that lacks a symbol, or names one the library lacks, fails it.
symbols_check_fails() {
  local pkg="$1" template="$work/symbols-changed" kind
  for kind in "without a line for a symbol" "with a symbol the library lacks"; do
    if [ "$kind" = "without a line for a symbol" ]; then
      sed '0,/^ (c++)"vexanetsdk::/{/^ (c++)"vexanetsdk::/d}' "$root/packaging/$runtime.symbols" >"$template"
    else
      { cat "$root/packaging/$runtime.symbols"; echo ' (c++)"vexanetsdk::NoSuchFunction()@Base" 6.0.0'; } >"$template"
    fi
    if VEXA_SYMBOLS="$template" "$root/scripts/check-symbols.sh" "$pkg/$library" "$arch" >/dev/null 2>&1; then
      echo "FAILED: the symbols check passed a file $kind"; exit 1
    fi
  done
  echo "symbols: the check fails on a file without a line for a symbol and on one with a symbol the library lacks"
}

# lint <.deb>...: lintian, failing on what is neither accepted nor allowed.
lint() {
  local status=0 findings line tag failed=0
  findings="$(lintian --tag-display-limit 0 --display-info --pedantic --display-experimental "$@" 2>&1)" || status=$?
  echo "lintian (exit status $status):"
  if [ -z "$findings" ]; then echo "  no finding"; else while read -r line; do echo "  $line"; done <<<"$findings"; fi
  while read -r line; do
    [ -n "$line" ] || continue
    case "$line" in E:* | W:*) ;; *) continue ;; esac
    tag="$(awk '{print $3}' <<<"$line")"
    grep -q "^$tag:" <<<"$accepted" || { echo "FAILED: not accepted: $line"; failed=1; }
  done <<<"$findings"
  # Findings of any level that the library's packages must not have; an
  # overridden one is not shown.
  for tag in hardening-no-bindnow hardening-no-relro hardening-no-fortify-functions no-symbols-control-file \
             symbols-file-missing-build-depends-package-field exit-in-shared-library copyright-without-copyright-notice \
             no-dep5-copyright; do
    if grep -E "^[A-Z]: ($runtime|$dbgsym|$dev): $tag" <<<"$findings"; then echo "FAILED: lintian says $tag"; failed=1; fi
  done
  [ "$failed" -eq 0 ] || exit 1
  echo "packages: lintian gives no error or warning beyond those accepted, and no finding of missing hardening, symbols or copyright"
}

# build_library <tree> <CMake argument>...: the library with Debian's flags.
build_library() {
  local tree="$1"; shift
  cmake -S "$root" -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_INSTALL_LIBDIR="lib/$multiarch" -DCMAKE_INSTALL_DOCDIR="share/doc/$runtime" \
    -DVEXANETSDK_BUILD_TESTS=OFF -DVEXANETSDK_BUILD_EXAMPLES=OFF "$@" >"$tree.configure.log" ||
    { cat "$tree.configure.log"; echo "FAILED: configuring"; exit 1; }
  grep -E -- "-- SDK( header| libraries)?: " "$tree.configure.log"
  cmake --build "$tree" -j "$(nproc)" >/dev/null
}

# library_packages <folder> <SDK Depends> <SDK development package>: the runtime,
# -dbgsym and -dev package trees in <folder>/debian from $build; <SDK Depends>
# is the libraries' Depends as dpkg-shlibdeps gave it.
library_packages() {
  local folder="$1" depends="$2" sdk_dev="$3" pkg
  pkg="$folder/debian/$runtime"
  mkdir -p "$pkg/DEBIAN"
  control "$pkg" "$runtime" "Section: libs" "Priority: optional" "Multi-Arch: same" \
    "Depends: $depends" \
    "Description: serialised network SDK calls and D-Bus classes for the device's daemons" \
    " The library serialises calls into the maker's network SDK, runs the SDK's" \
    " plug-in hooks, and gives D-Bus client and server classes over libdbus-1 and" \
    " dbus-glib-1. It needs the maker's SDK libraries (libvexanetsdk.so.6," \
    " libvexasdk.so.6, libvexacore.so.6) at run time."
  echo "libvexanetsdkcpp 6 $runtime (>= $version)" >"$pkg/DEBIAN/shlibs"
  symbols "$pkg"
  symbols_check_fails "$pkg"
  echo "activate-noawait ldconfig" >"$pkg/DEBIAN/triggers"

  pkg="$folder/debian/$dbgsym"
  mkdir -p "$pkg/usr/share/doc" && ln -s "$runtime" "$pkg/usr/share/doc/$dbgsym"
  control "$pkg" "$dbgsym" "Section: debug" "Priority: optional" "Multi-Arch: same" \
    "Depends: $runtime (= $revision)" "Auto-Built-Package: debug-symbols" "Build-Ids: $build_id" \
    "Description: debug symbols for $runtime"

  pkg="$folder/debian/$dev"
  DESTDIR="$pkg" cmake --install "$build" --component development >/dev/null
  changelog "$pkg" "$dev"
  copyright "$pkg" "$dev"
  control "$pkg" "$dev" "Section: libdevel" "Priority: optional" "Multi-Arch: same" \
    "Depends: $runtime (= $revision), $sdk_dev, libdbus-1-dev, libdbus-glib-1-dev, libglib2.0-dev" \
    "Description: serialised network SDK calls and D-Bus classes - development files" \
    " The headers, the pkg-config file and the CMake package of libvexanetsdkcpp." \
    " The headers include the maker's SDK header vexasdk.h, which the SDK's" \
    " development package ($sdk_dev) provides."
}

# runtime_tree <folder>: the runtime package's files in <folder>/debian/$runtime, the
# debug information split off into <folder>/debian/$dbgsym as dh_strip does.
runtime_tree() {
  local folder="$1" pkg="$1/debian/$runtime"
  mkdir -p "$folder/debian"
  printf 'Source: libvexanetsdkcpp\n\nPackage: %s\nArchitecture: any\n\nPackage: %s\nArchitecture: any\n' \
    "$runtime" "$standin" >"$folder/debian/control"
  DESTDIR="$pkg" cmake --install "$build" --component runtime >/dev/null
  build_id="$(readelf -n "$pkg/$library" | sed -n 's/.*Build ID: //p')"
  local debug_file="usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug"
  mkdir -p "$folder/debian/$dbgsym/$(dirname "$debug_file")"
  objcopy --only-keep-debug --compress-debug-sections "$pkg/$library" "$folder/debian/$dbgsym/$debug_file"
  chmod 644 "$folder/debian/$dbgsym/$debug_file"
  strip --remove-section=.comment --remove-section=.note --strip-unneeded "$pkg/$library"
  objcopy --add-gnu-debuglink="$folder/debian/$dbgsym/$debug_file" "$pkg/$library"
  changelog "$pkg" "$runtime"
  copyright "$pkg" "$runtime"
  install -D -m 644 "$root/packaging/$runtime.lintian-overrides" "$pkg/usr/share/lintian/overrides/$runtime"
  sed -i '/^# SPDX-License-Identifier/d' "$pkg/usr/share/lintian/overrides/$runtime"
  mkdir -p "$pkg/DEBIAN"   # where dpkg-shlibdeps sees the package's root
}

# debs <folder> <package>...: the .deb files of the packages in <folder>, listed.
debs() {
  local folder="$1" package deb; shift
  built=()
  for package in "$@"; do
    deb="$folder/${package}_${revision}_$arch.deb"
    fakeroot dpkg-deb --build --root-owner-group "$folder/debian/$package" "$deb" >/dev/null
    built+=("$deb")
    echo "$package: Depends: $(dpkg-deb -f "$deb" Depends)"; dpkg-deb -c "$deb" | awk '{print "  " $6, $7, $8}'
  done
}

keep() {
  if [ -n "$output" ]; then
    mkdir -p "$output/$1" && cp "${@:2}" "$output/$1/"
    echo "packages: kept in $output/$1"
  fi
}

# The stand-in: the SDK is no dpkg package, so its dependency is the setting.
way_stand_in() {
  local folder="$work/stand-in" sdk_depends="${VEXA_SDK_DEPENDS:-}" sdk_dev="${VEXA_SDK_DEV_DEPENDS:-libvexanetsdk-dev}"
  build="$folder/build"
  mkdir -p "$folder"
  build_library "$build" -DVEXANETSDK_SDK_STANDIN=ON -DVEXANETSDK_INSTALL_SDK_STANDIN=ON
  "$root/scripts/check-run-paths.sh" "$build" | tail -n 1
  runtime_tree "$folder"
  # What dpkg-shlibdeps reads for the SDK's sonames, which no package ships here.
  local soname
  for soname in libvexanetsdk libvexasdk libvexacore; do
    echo "$soname 6 ${sdk_depends:-${soname}6}"
  done >"$folder/debian/shlibs.local"
  local depends
  # Every warning counts: one about a library without dependency information is a missing Depends.
  depends="$(cd "$folder" && dpkg-shlibdeps -O -l"$build/sdkstub" -e"debian/$runtime/$library" 2>"$work/shlibdeps.log" |
    sed -n 's/^shlibs:Depends=//p')"
  if [ -s "$work/shlibdeps.log" ]; then cat "$work/shlibdeps.log"; echo "FAILED: dpkg-shlibdeps warned"; exit 1; fi
  case "$depends" in *"${sdk_depends:-libvexanetsdk6}"*) ;; *) echo "FAILED: the Depends lack the SDK: $depends"; exit 1 ;; esac
  echo "stand-in: the SDK's dependency, a setting (VEXA_SDK_DEPENDS): $depends"
  library_packages "$folder" "$depends" "$sdk_dev"

  local pkg="$folder/debian/$standin"
  DESTDIR="$pkg" cmake --install "$build" --component sdk-stand-in >/dev/null
  strip --remove-section=.comment --remove-section=.note --strip-unneeded "$pkg/usr/lib/$multiarch"/lib*.so.6.*
  changelog "$pkg" "$standin"
  copyright "$pkg" "$standin" stand-in
  mkdir -p "$pkg/DEBIAN"
  local standin_libraries=() file
  for file in "$pkg/usr/lib/$multiarch"/lib*.so.6.*; do standin_libraries+=("-edebian/$standin/${file#"$pkg"/}"); done
  depends="$(cd "$folder" && dpkg-shlibdeps -O -l"$build/sdkstub" "${standin_libraries[@]}" 2>"$work/shlibdeps.log" |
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

  debs "$folder" "$runtime" "$dbgsym" "$dev" "$standin"
  lint "${built[@]}"
  keep stand-in "${built[@]}"
  mkdir "$folder/debs" && cp "${built[@]}" "$folder/debs/"
  "$root/scripts/package-chroot.sh" "$folder/debs"
}

# sdk_package <folder> <package> <tree> <fields...>: a vendor-style SDK package's .deb.
sdk_package() {
  local folder="$1" package="$2" tree="$3"; shift 3
  mkdir -p "$tree/DEBIAN" "$tree/usr/share/doc/$package"
  echo "The real-style SDK of scripts/make-sdk.sh, packaged as a maker would for scripts/check-packages.sh." \
    >"$tree/usr/share/doc/$package/README"
  (cd "$tree" && find usr -type f -print0 | sort -z | xargs -0 -r md5sum >DEBIAN/md5sums)
  {
    echo "Package: $package"; echo "Version: $sdk_revision"; echo "Architecture: $arch"
    echo "Maintainer: The SDK maker <sdk@example.com>"; echo "Section: libs"; echo "Priority: optional"
    printf '%s\n' "$@"
  } >"$tree/DEBIAN/control"
  fakeroot dpkg-deb --build --root-owner-group "$tree" "$folder/${package}_${sdk_revision}_$arch.deb" >/dev/null
}

# A vendor-style SDK package with shlibs of its own: the dependency comes from it.
way_vendor() {
  local folder="$work/vendor" sdk="$work/vendor/sdk" sdk_debs="$work/vendor/sdk-debs" unpacked="$work/vendor/sdk-unpacked"
  sdk_revision=6.2.1-3
  local sdk_runtime=vexa-maker-sdk-runtime sdk_dev=vexa-maker-sdk-dev
  mkdir -p "$folder" "$sdk_debs"
  "$root/scripts/make-sdk.sh" "$sdk" >/dev/null
  local tree="$folder/sdk-tree/$sdk_runtime" soname
  mkdir -p "$tree/usr/lib/$multiarch"
  cp -P "$sdk"/lib/lib*.so.6 "$sdk"/lib/lib*.so.6.* "$tree/usr/lib/$multiarch/"
  mkdir -p "$tree/DEBIAN"
  for soname in libvexanetsdk libvexasdk libvexacore; do echo "$soname 6 $sdk_runtime (>= 6.2)"; done >"$tree/DEBIAN/shlibs"
  echo "activate-noawait ldconfig" >"$tree/DEBIAN/triggers"
  sdk_package "$sdk_debs" "$sdk_runtime" "$tree" "Multi-Arch: same" "Depends: libc6" \
    "Description: the maker's network SDK libraries (real-style, for the checks)" \
    " libvexanetsdk.so.6, libvexasdk.so.6 and libvexacore.so.6."
  tree="$folder/sdk-tree/$sdk_dev"
  mkdir -p "$tree/usr/include" "$tree/usr/lib/$multiarch"
  cp "$sdk/include/vexasdk.h" "$tree/usr/include/"
  cp -P "$sdk"/lib/lib*.so "$tree/usr/lib/$multiarch/"
  sdk_package "$sdk_debs" "$sdk_dev" "$tree" "Depends: $sdk_runtime (= $sdk_revision)" \
    "Description: the maker's network SDK header (real-style, for the checks)" " vexasdk.h and the libraries' links."
  for deb in "$sdk_debs"/*.deb; do dpkg -x "$deb" "$unpacked"; done
  echo "vendor: the SDK's packages $(cd "$sdk_debs" && echo *.deb), shlibs: $(head -n 1 "$folder/sdk-tree/$sdk_runtime/DEBIAN/shlibs")"

  build="$folder/build"
  build_library "$build" -DVEXANETSDK_SDK_LIBDIR="$unpacked/usr/lib/$multiarch" -DVEXANETSDK_SDK_INCLUDEDIR="$unpacked/usr/include"
  "$root/scripts/check-run-paths.sh" "$build" | tail -n 1
  runtime_tree "$folder"
  local result depends header_package
  result="$("$root/scripts/package-chroot.sh" --shlibdeps "$sdk_debs" "$folder" "debian/$runtime/$library")" ||
    { echo "$result"; echo "FAILED: dpkg-shlibdeps with the SDK's packages installed"; exit 1; }
  depends="$(sed -n 's/^shlibs:Depends=//p' <<<"$result")"
  header_package="$(sed -n 's/^header-package=//p' <<<"$result")"
  case "$depends" in *"$sdk_runtime (>= 6.2)"*) ;; *) echo "FAILED: the Depends do not come from the SDK's shlibs: $depends"; exit 1 ;; esac
  case "$depends" in *libvexanetsdk6* | *libvexacore6* | *libvexasdk6*) echo "FAILED: the Depends name the default SDK names: $depends"; exit 1 ;; esac
  [ "$header_package" = "$sdk_dev" ] || { echo "FAILED: vexasdk.h's package is '$header_package'"; exit 1; }
  echo "vendor: the SDK's dependency from its package's shlibs (dpkg-shlibdeps in the chroot): $depends; its header's package: $header_package"
  library_packages "$folder" "$depends" "$header_package"
  debs "$folder" "$runtime" "$dbgsym" "$dev"
  lint "${built[@]}"
  keep vendor "${built[@]}"
  mkdir "$folder/debs" && cp "${built[@]}" "$sdk_debs"/*.deb "$folder/debs/"
  "$root/scripts/package-chroot.sh" "$folder/debs"
}

library="usr/lib/$multiarch/libvexanetsdkcpp.so.$version"
for way in "${ways[@]}"; do
  echo "::: packages against the SDK $way"
  case "$way" in
    stand-in) way_stand_in ;;
    vendor) way_vendor ;;
  esac
done
echo "packages: every way passed (${ways[*]})"
