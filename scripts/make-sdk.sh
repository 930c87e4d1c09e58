#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes a real-style SDK for the checks, as a maker's SDK is built: the three
# libraries with the SDK's sonames (libvexanetsdk.so.6, libvexasdk.so.6,
# libvexacore.so.6; files .so.6.2.1) whose symbols carry the version VEXA_6
# through a version script, libvexanetsdk and libvexasdk needing libvexacore,
# and a vexasdk.h with the stand-in's declarations under another include guard
# and without the stand-in's mark (VEXASDK_STAND_IN). Its functions are stubs
# that return 0 (QLIBPluginSDKInit hands out one static handle) and touch
# nothing, so the D-Bus tests and the consumers can run against it. It is no
# maker's code and no stand-in for one: it lets the checks build as they would
# against a vendor's SDK (versioned symbols, no stand-in controls).
# Usage: make-sdk.sh <folder> [<compiler prefix>]
#   leaves <folder>/include/vexasdk.h and <folder>/lib/lib*.so{,.6,.6.2.1};
#   <compiler prefix>: such as /opt/x/bin/powerpc-linux-gnu- (default: the host's gcc)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[ "$#" -ge 1 ] || { echo "usage: make-sdk.sh <folder> [<compiler prefix>]" >&2; exit 2; }
out="$1"
cc="${2:-}gcc"
version=6.2.1
mkdir -p "$out/include" "$out/lib" "$out/src"

# The header: the stand-in's declarations, another guard, no stand-in mark.
sed -e 's/VEXASDK_H/VEXA_MAKER_SDK_VEXASDK_H_/g' -e "/This header is the stand-in's/,/\*\//d" -e '/VEXASDK_STAND_IN/d' \
  -e 's|This build is a stand-in for the maker.s SDK;|A real-style SDK made by scripts/make-sdk.sh for the checks;|' \
  "$root/sdkstub/include/vexasdk.h" >"$out/include/vexasdk.h"
if ! grep -q VEXA_MAKER_SDK_VEXASDK_H_ "$out/include/vexasdk.h" || grep -qi "stand-in" "$out/include/vexasdk.h"; then
  echo "make-sdk: the header has no guard of its own, or names the stand-in" >&2; exit 1
fi

# library <name> <functions...>: lib<name>.so.6 with the functions, versioned VEXA_6.
library() {
  local name="$1"; shift
  local source="$out/src/$name.c" map="$out/src/$name.map" function
  {
    echo "/* SPDX-License-Identifier: MIT */"
    echo "/* lib$name.so.6 of a real-style SDK (scripts/make-sdk.sh): stubs that return 0. */"
    echo "#include <stddef.h>"
    echo "#include \"vexasdk.h\""
  } >"$source"
  printf 'VEXA_6 {\n  global:\n' >"$map"
  for function in "$@"; do echo "    $function;" >>"$map"; done
  printf '  local: *;\n};\n' >>"$map"
  cat >>"$source"
  local link=()
  [ "$name" = vexacore ] || link=(-L"$out/lib" -lvexacore)
  "$cc" -O2 -fPIC -shared -I"$out/include" -Wl,-soname,"lib$name.so.6" -Wl,--version-script="$map" \
    -o "$out/lib/lib$name.so.$version" "$source" "${link[@]}"
  ln -sfn "lib$name.so.$version" "$out/lib/lib$name.so.6"
  ln -sfn "lib$name.so.6" "$out/lib/lib$name.so"
}

library vexacore BlVEXALnxIsDHCP QLIBCExec <<'C'
int BlVEXALnxIsDHCP(const char* ifname) { (void)ifname; return 0; }
int QLIBCExec(const char* command, const char* arg1, const char* arg2, const char* arg3, const char* arg4)
{
    (void)command; (void)arg1; (void)arg2; (void)arg3; (void)arg4;
    return 0;
}
C
library vexasdk QLIBPluginSDKInit QLIBPluginSetArg QLIBPluginAction QLIBPluginExit <<'C'
struct QLIBPLUGIN_IMP { int open; };
static struct QLIBPLUGIN_IMP the_plugin;
int BlVEXALnxIsDHCP(const char* ifname);
int QLIBPluginSDKInit(const char* module, const char* path, QLIBPLUGIN_IMP** plugin)
{
    (void)module; (void)path;
    if (plugin == NULL)
        return -1;
    the_plugin.open = BlVEXALnxIsDHCP("") + 1;
    *plugin = &the_plugin;
    return 0;
}
int QLIBPluginSetArg(QLIBPLUGIN_IMP* plugin, const char* key, const char* value) { (void)plugin; (void)key; (void)value; return 0; }
int QLIBPluginAction(enum _tag_sdk_plugin_action_ action, QLIBPLUGIN_IMP* plugin) { (void)action; (void)plugin; return 0; }
int QLIBPluginExit(QLIBPLUGIN_IMP* plugin) { (void)plugin; return 0; }
C
library vexanetsdk VEXANetSetCard1 VEXANetDNSUpdate VEXANetIFGetInfo NetRoutetableHandler \
  QLIBNetIfLinkUpEvent QLIBNetIfLinkDownEvent <<'C'
int BlVEXALnxIsDHCP(const char* ifname);
int VEXANetSetCard1(struct _tag_NETINFO_* current, struct _tag_NETINFO_* wanted) { (void)current; (void)wanted; return 0; }
int VEXANetDNSUpdate(void) { return BlVEXALnxIsDHCP(""); }
int VEXANetIFGetInfo(const char* ifname, struct _tag_QLIB_NETIF* netif, struct _tag_NETINFO_* info)
{
    (void)ifname; (void)netif; (void)info;
    return 0;
}
int NetRoutetableHandler(int operation, const char* route) { (void)operation; (void)route; return 0; }
int QLIBNetIfLinkUpEvent(const char* ifname) { (void)ifname; return 0; }
int QLIBNetIfLinkDownEvent(const char* ifname) { (void)ifname; return 0; }
C
echo "make-sdk: $out: $(cd "$out" && echo include/vexasdk.h lib/lib*.so.6)"
