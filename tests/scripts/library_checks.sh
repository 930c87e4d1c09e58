#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks of the built library file: its SONAME and needed SDK libraries, that it
# exports the public API only, and that another build of the SDK with the same
# SONAMEs can replace the stand-in at run time.
# Usage: library_checks.sh <libvexanetsdkcpp.so> <probe program> <alternative SDK folder>
set -uo pipefail
lib="$1"; probe="$2"; alt_sdk="$3"
failed=0
# outcome <description>: reports the status of the command run just before it
# (its arguments must not hold a command substitution, whose status would count).
outcome() {
  local status=$?
  if [ "$status" -eq 0 ]; then echo "ok: $1"; else echo "FAILED: $1"; failed=1; fi
}

dynamic="$(readelf -d "$lib")"
grep -q 'Library soname: \[libvexanetsdkcpp.so.6\]' <<<"$dynamic"; outcome "SONAME is libvexanetsdkcpp.so.6"
for sdk in libvexanetsdk.so.6 libvexasdk.so.6 libvexacore.so.6; do
  grep -q "NEEDED.*\[$sdk\]" <<<"$dynamic"; outcome "needs $sdk"
done

exported="$(nm -D --defined-only "$lib" | awk '{ $1=""; $2=""; print substr($0, 3) }' | c++filt)"
foreign="$(grep -v -E '^(vexanetsdk::|(vtable|typeinfo|typeinfo name) for vexanetsdk::)' <<<"$exported")"
symbols="$(wc -l <<<"$exported")"
[ -z "$foreign" ]; outcome "exports only the vexanetsdk API ($symbols symbols)"
[ -z "$foreign" ] || echo "$foreign"
for symbol in 'vexanetsdk::sdk_s::m_sdk_s' 'vexanetsdk::dbus::DBusClient::IsServerReady() const' \
              'vtable for vexanetsdk::dbus::DBusServer' 'vexanetsdk::hook::BaseHook::ExecHook(_tag_sdk_plugin_action_)'; do
  grep -qxF "$symbol" <<<"$exported"; outcome "exports $symbol"
done
internal="$(grep -E 'detail::|ErrorNumberFromName|ReadString' <<<"$exported")"
[ -z "$internal" ]; outcome "exports no internals"

stock="$("$probe")"
[ "$stock" = 'dns=0 dhcp=0 hook=1' ]; outcome "stand-in SDK: $stock"
swapped="$(LD_LIBRARY_PATH="$alt_sdk" "$probe")"
[ "$swapped" = 'dns=7 dhcp=7 hook=1' ]; outcome "swapped SDK at run time: $swapped"
loaded="$(LD_LIBRARY_PATH="$alt_sdk" LD_DEBUG=libs "$probe" 2>&1 | grep -c "calling init: $alt_sdk/libvexa")"
[ "$loaded" -eq 3 ]; outcome "the swapped SDK's three libraries were loaded"
exit "$failed"
