#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The example daemon deployed on a real, deny-by-default system bus, as an
# integrator would deploy it: the install component "examples" with the prefix
# /usr/local, the stock /usr/share/dbus-1/system.conf with only the shipped
# policy added, dbus-daemon and then dbus-broker. The checks
# (scripts/system-bus-checks.sh) run in a private mount namespace, so the
# machine's /run, /etc, accounts and buses stay as they are; this script checks
# that they did. Needs root; where it cannot make a private mount namespace it
# fails. Builds into build-system-bus/ (or $VEXA_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[ "$(id -u)" -eq 0 ] || { echo "test-system-bus: FAILED: needs root (a mount namespace, accounts)"; exit 1; }
"$root/scripts/deps.sh" dbus-system-bus-common dbus-broker util-linux procps systemd
build="${VEXA_BUILD_DIR:-$root/build-system-bus}"
VEXA_BUILD_DIR="$build" VEXA_BUILD_TARGETS="vexa_demo_daemon vexa_demo_client" "$root/scripts/build.sh" \
  -DVEXANETSDK_BUILD_TESTS=OFF -DVEXANETSDK_INSTALL_SDK_STANDIN=ON -DCMAKE_INSTALL_PREFIX=/usr/local

work="$(mktemp -d /tmp/vexa-system-bus.XXXXXX)"
trap 'rm -rf "$work"' EXIT
echo "\$ DESTDIR=$work/stage cmake --install $build --component examples"
DESTDIR="$work/stage" cmake --install "$build" --component examples | sed 's/^/  /'
echo "\$ DESTDIR=$work/stage cmake --install $build   # the library and the SDK stand-in"
DESTDIR="$work/stage" cmake --install "$build" >/dev/null

# What the run must leave as it was: the accounts, the bus folders, the library cache, /run.
host_state() {
  sha256sum /etc/passwd /etc/group /etc/ld.so.cache
  find /run /etc/dbus-1 /usr/share/dbus-1 /usr/local /var/cache/ldconfig -maxdepth 2 \
    -printf '%p %M %u %g %s %T@\n' 2>/dev/null | sort
  getent passwd vexademo vexademo-operator vexademo-guest || true
  getent group vexademo-admin || true
}
host_state >"$work/host.before"

unshare -m --propagation private true ||
  { echo "test-system-bus: FAILED: no private mount namespace (unshare -m); a skip is not a pass"; exit 1; }
status=0
unshare -m --propagation private -- "$root/scripts/system-bus-checks.sh" "$work/stage" || status=$?

host_state >"$work/host.after"
if ! diff -u "$work/host.before" "$work/host.after"; then
  echo "test-system-bus: FAILED: the machine's accounts, /run, /etc/dbus-1 or /usr/local changed"
  exit 1
fi
echo "the machine's accounts, /run, /etc/dbus-1, /usr/share/dbus-1, /usr/local and ld.so cache are as they were"
exit "$status"
