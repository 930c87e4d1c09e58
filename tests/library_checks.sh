#!/usr/bin/env bash
# Checks of the built library file: its SONAME and needed SDK libraries, that it
# exports the public API only, and that another build of the SDK with the same
# SONAMEs can replace the stand-in at run time.
# Usage: library_checks.sh <libvexanetsdkcpp.so> <probe program> <alternative SDK folder>
set -uo pipefail
lib="$1"; probe="$2"; alt_sdk="$3"
failed=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; failed=1; fi; }

dynamic="$(readelf -d "$lib")"
check "SONAME is libvexanetsdkcpp.so.6" "grep -q 'Library soname: \[libvexanetsdkcpp.so.6\]' <<<\"\$dynamic\""
for sdk in libvexanetsdk.so.6 libvexasdk.so.6 libvexacore.so.6; do
  check "needs $sdk" "grep -q 'NEEDED.*\[$sdk\]' <<<\"\$dynamic\""
done

exported="$(nm -D --defined-only "$lib" | awk '{ $1=""; $2=""; print substr($0, 3) }' | c++filt)"
foreign="$(grep -v -E '^(vexanetsdk::|(vtable|typeinfo|typeinfo name) for vexanetsdk::)' <<<"$exported")"
check "exports only the vexanetsdk API ($(wc -l <<<"$exported") symbols)" "[ -z \"\$foreign\" ]"
[ -z "$foreign" ] || echo "$foreign"
for symbol in 'vexanetsdk::sdk_s::m_sdk_s' 'vexanetsdk::dbus::DBusClient::IsServerReady() const' \
              'vtable for vexanetsdk::dbus::DBusServer' 'vexanetsdk::hook::BaseHook::ExecHook(_tag_sdk_plugin_action_)'; do
  check "exports $symbol" "grep -qxF '$symbol' <<<\"\$exported\""
done
internal="$(grep -E 'detail::|ErrorNumberFromName|ReadString' <<<"$exported")"
check "exports no internals" "[ -z \"\$internal\" ]"

stock="$("$probe")"
check "stand-in SDK: $stock" "[ \"\$stock\" = 'dns=0 dhcp=0 hook=1' ]"
swapped="$(LD_LIBRARY_PATH="$alt_sdk" "$probe")"
check "swapped SDK at run time: $swapped" "[ \"\$swapped\" = 'dns=7 dhcp=7 hook=1' ]"
loaded="$(LD_LIBRARY_PATH="$alt_sdk" LD_DEBUG=libs "$probe" 2>&1 | grep -c "calling init: $alt_sdk/libvexa")"
check "the swapped SDK's three libraries were loaded" "[ \"\$loaded\" -eq 3 ]"
exit "$failed"
