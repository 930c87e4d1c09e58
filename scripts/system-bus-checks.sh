#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The checks of scripts/test-system-bus.sh, run by it as root inside a private
# mount namespace of their own. Usage: system-bus-checks.sh <staging folder>
# (a DESTDIR install of the build with the prefix /usr/local).
#
# It first makes the namespace a deployment: the staged /usr/local over the
# machine's, its libraries in an ld.so cache of its own, a tmpfs over /run (the
# bus socket /run/dbus/system_bus_socket exists only here), the stock
# /usr/share/dbus-1/system.conf with nothing beside it but the shipped policy
# (tmpfs over /etc/dbus-1 and /usr/share/dbus-1/system.d), and copies of
# /etc/passwd and /etc/group holding the test accounts. Then, on dbus-daemon and
# on dbus-broker in turn, it runs the example daemon and client under those
# accounts. Exits 0 only when every check passed.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
stage="$1"
name=org.example.VexaDemo
path=/org/example/VexaDemo
bin=/usr/local/libexec/vexanetsdkcpp
daemon_user=vexademo
admin_group=vexademo-admin
operator=vexademo-operator # in the group
guest=vexademo-guest       # not in the group

# shellcheck source=scripts/processes.sh
source "$root/scripts/processes.sh" system-bus

failures=0
point() { printf '\n== %s\n' "$*"; }
ok() { echo "ok: $*"; }
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
# check <what passing says> <what failing says> <command...>
check() {
  local good="$1" bad="$2"; shift 2
  if "$@"; then ok "$good"; else fail "$bad"; fi
}

# as <account> <command...>: the command under the account, its groups and a fresh environment.
as() {
  local account="$1"; shift
  setpriv --reuid="$account" --regid="$account" --init-groups --reset-env -- "$@"
}

# shown <output file> <account> <command...>: prints the command, runs it (30 s at most)
# as the account, prints and keeps its output; returns its status.
shown() {
  local output="$1" account="$2"; shift 2
  echo "\$ [$account] $*"
  local status=0
  if [ "$account" = root ]; then timeout 30 "$@" >"$output" 2>&1 || status=$?
  else timeout 30 setpriv --reuid="$account" --regid="$account" --init-groups --reset-env -- "$@" >"$output" 2>&1 || status=$?
  fi
  sed 's/^/  /' "$output"
  echo "  (exit $status)"
  return "$status"
}

## The deployment inside the namespace

# mount(8) makes /run/mount, for its record of mount options, when it is missing:
# on the machine's /run, before the tmpfs covers it. Nothing here needs the record.
mount() { command mount --no-mtab "$@"; }

# The accounts live in copies of /etc/passwd and /etc/group under $accounts/etc:
# the daemon's account and the admin group from the shipped sysusers.d file
# (systemd-sysusers --root), the operator and the guest added by hand.
accounts="$work/accounts"
# add_account <name>: an account with a group of its own, in the copies.
next_id=64100
add_account() {
  while cut -d: -f3 "$accounts/etc/passwd" "$accounts/etc/group" | grep -qx "$next_id"; do next_id=$((next_id + 1)); done
  echo "$1:x:$next_id:$next_id:$1:/nonexistent:/usr/sbin/nologin" >>"$accounts/etc/passwd"
  echo "$1:x:$next_id:" >>"$accounts/etc/group"
  next_id=$((next_id + 1))
}

make_accounts() {
  mkdir -p "$accounts/etc"
  grep -vE "^($daemon_user|$operator|$guest):" /etc/passwd >"$accounts/etc/passwd"
  grep -vE "^($daemon_user|$admin_group|$operator|$guest):" /etc/group >"$accounts/etc/group"
  echo "\$ systemd-sysusers --root=$accounts /usr/local/lib/sysusers.d/vexa-demo.conf"
  systemd-sysusers --root="$accounts" /usr/local/lib/sysusers.d/vexa-demo.conf 2>&1 | sed 's/^/  /'
  if ! grep -q "^$daemon_user:" "$accounts/etc/passwd" || ! grep -q "^$admin_group:" "$accounts/etc/group"; then
    echo "the sysusers.d file made no $daemon_user or no $admin_group"; return 1
  fi
  add_account "$operator" && add_account "$guest"
  sed -i "s/^\($admin_group:x:[0-9]*:\)\$/\1$operator/" "$accounts/etc/group"
  mount --bind "$accounts/etc/passwd" /etc/passwd && mount --bind "$accounts/etc/group" /etc/group
}

deploy() {
  mount --make-rprivate / &&
    mount --bind "$stage/usr/local" /usr/local &&
    mount -t tmpfs -o mode=0755 tmpfs /run && mkdir -p /run/dbus /run/systemd/journal &&
    mount -t tmpfs -o mode=0755 tmpfs /etc/dbus-1 && mkdir /etc/dbus-1/system.d &&
    mount -t tmpfs -o mode=0755 tmpfs /usr/share/dbus-1/system.d || return 1
  # The libraries under /usr/local, found as an installed library is: through the cache.
  if [ -d /var/cache/ldconfig ]; then mount -t tmpfs tmpfs /var/cache/ldconfig || return 1; fi
  ldconfig -X -C "$work/ld.so.cache" && mount --bind "$work/ld.so.cache" /etc/ld.so.cache || return 1
  make_accounts || return 1
  # The prefix is not /usr: the policy goes where the bus reads it (docs/system-bus.md).
  cp /usr/local/share/dbus-1/system.d/$name.conf /etc/dbus-1/system.d/
  # The launch helper gives what it starts no output: the activation file's Exec=
  # keeps the daemon's in a log of its account's, so the checks can read it.
  mkdir -p "$(dirname "$activated_log")" && chown "$daemon_user" "$(dirname "$activated_log")" &&
    sed -i "s|^Exec=\(.*\)|Exec=/bin/sh -c 'exec \1 >>$activated_log 2>\&1'|" \
      /usr/local/share/dbus-1/system-services/$name.service &&
    grep '^Exec=' /usr/local/share/dbus-1/system-services/$name.service | sed 's/^/  activation file: /'
}

## One bus

plugin_runs() { grep -c 'func (QLIBPluginAction) start' "$work/daemon.log" || true; }
owner_uid() {
  timeout 10 dbus-send --system --print-reply=literal --reply-timeout=5000 --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetConnectionUnixUser "string:$name" 2>/dev/null | awk '{print $2}'
}
owner_pid() {
  timeout 10 dbus-send --system --print-reply=literal --reply-timeout=5000 --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetConnectionUnixProcessID "string:$name" 2>/dev/null | awk '{print $2}'
}
bus_answers() { timeout 5 dbus-send --system --print-reply --reply-timeout=2000 --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null 2>&1; }
gone() { ! kill -0 "$1" 2>/dev/null; }

start_bus() {
  local kind="$1"
  if [ "$kind" = dbus-daemon ]; then
    echo "\$ dbus-daemon --system --nofork --nosyslog"
    dbus-daemon --system --nofork --nosyslog 2>"$work/bus.log" &
  else
    echo "\$ tests/bus/dbus-broker-session --system --nofork --config-file=/usr/share/dbus-1/system.conf" \
      "--address=unix:path=/run/dbus/system_bus_socket   # dbus-broker-launch --scope system, socket through LISTEN_FDS"
    "$root/tests/bus/dbus-broker-session" --system --nofork --config-file=/usr/share/dbus-1/system.conf \
      --address=unix:path=/run/dbus/system_bus_socket 2>"$work/bus.log" &
  fi
  bus=$!
  pids+=("$bus")
  wait_for 10 bus_answers || { fail "the $kind system bus did not start"; cat "$work/bus.log"; return 1; }
  local pid
  pid="$(timeout 10 dbus-send --system --print-reply=literal --reply-timeout=5000 --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.DBus | awk '{print $2}')"
  echo "the bus at /run/dbus/system_bus_socket: pid $pid ($(cat "/proc/$pid/comm")), started as pid $bus"
}

stop_bus() {
  # A daemon that the bus started (activation) ends with its bus; its PID is known only here.
  local activated
  activated="$(owner_pid)"
  if [ -n "$activated" ] && [ "$activated" != "${daemon:-}" ]; then
    echo "stopping the daemon that the bus activated (pid $activated)"
    kill "$activated"
  fi
  local child children
  children="$(pgrep -P "$bus")" # dbus-broker-session's journal reader ends after it
  kill "$bus" 2>/dev/null
  wait_for 10 gone "$bus" || fail "the bus (pid $bus) did not stop"
  wait "$bus" 2>/dev/null
  for child in $children; do wait_for 5 gone "$child" || fail "the bus's child $child did not end"; done
  rm -f /run/dbus/system_bus_socket /run/dbus/pid
}

check_refused_owner() {
  point "$guest may not own $name: the daemon is refused and exits non-zero"
  if shown "$work/refused.log" "$guest" "$bin/vexa_demo_daemon" --system; then
    fail "the daemon ran as $guest"
  else
    ok "the daemon exited non-zero"
  fi
  if grep -qE "Failed to acquire $name: .+" "$work/refused.log"; then
    ok "refused: $(grep -oE "Failed to acquire $name: .+" "$work/refused.log")"
  else
    fail "no 'Failed to acquire $name: <reason>' line"
  fi
}

# Without systemd, dbus-daemon's setuid helper starts Exec= of the activation file as User=.
# The helper comes with the package dbus, which is not installed for this: installing it
# could start the machine's own system bus.
launch_helper=/usr/lib/dbus-1.0/dbus-daemon-launch-helper
activated_log=/run/vexa-demo-log/activated.log
check_activation() {
  point "a call from $guest activates the daemon through the shipped activation file"
  if [ ! -x "$launch_helper" ]; then
    echo "not tried: no $launch_helper (package dbus)"
    return
  fi
  shown "$work/ping.log" "$guest" dbus-send --system --print-reply --reply-timeout=10000 --dest=$name $path \
    org.freedesktop.DBus.Peer.Ping || fail "the call did not start the daemon"
  local pid uid
  pid="$(owner_pid)"; uid="$(owner_uid)"
  if [ -n "$uid" ] && [ "$uid" = "$(id -u $daemon_user)" ]; then
    ok "$name owned by pid $pid ($(cat "/proc/$pid/comm" 2>/dev/null)) as uid $uid ($daemon_user)"
  else
    fail "$name is owned by uid '${uid:-nobody}', not $daemon_user"
  fi
  [ -n "$pid" ] || return
  echo "  the helper started it with $(grep NoNewPrivs "/proc/$pid/status" | tr -s '\t' ' ') (the unit's hardening applies only when systemd starts it)"
  if ! wait_for 5 grep -q "daemon: serving" "$activated_log"; then
    fail "the activated daemon's output is not in $activated_log"
  else
    check "the guest's call ran none of the SDK's set-up (no QLIBCExec, route or DNS call)" \
      "the guest's activation ran the SDK's set-up: $(grep -cE 'func \((QLIBCExec|NetRoutetableHandler|VEXANetDNSUpdate)\)' "$activated_log") calls" \
      bash -c "! grep -qE 'func \((QLIBCExec|NetRoutetableHandler|VEXANetDNSUpdate)\)' '$activated_log'"
    shown "$work/hook.log" "$operator" dbus-send --system --print-reply --reply-timeout=10000 --dest=$name $path \
      "$name.RunHook" boolean:true string:fast >/dev/null || fail "$operator's RunHook failed"
    check "$operator's RunHook then ran the set-up" "no set-up after $operator's RunHook" \
      wait_for 5 grep -q 'func (QLIBCExec) end' "$activated_log"
  fi
  shown "$work/quit.log" root "$bin/vexa_demo_client" --system quit || fail "root could not send Quit"
  wait_for 10 gone "$pid" || { fail "the activated daemon (pid $pid) did not stop"; kill "$pid"; }
}

start_daemon() {
  point "the daemon as $daemon_user owns $name"
  echo "\$ [$daemon_user] $bin/vexa_demo_daemon --system &"
  # setpriv execs the daemon, so $! is the daemon.
  setpriv --reuid="$daemon_user" --regid="$daemon_user" --init-groups --reset-env -- \
    "$bin/vexa_demo_daemon" --system >"$work/daemon.log" 2>&1 &
  daemon=$!
  pids+=("$daemon")
  if wait_for 15 grep -q "daemon: serving" "$work/daemon.log"; then
    grep "daemon: serving" "$work/daemon.log" | sed 's/^/  /'
  else
    fail "the daemon did not take $name"; sed 's/^/  /' "$work/daemon.log"; return 1
  fi
  local uid
  uid="$(owner_uid)"
  if [ "$uid" = "$(id -u $daemon_user)" ] && [ "$(owner_pid)" = "$daemon" ]; then
    ok "GetConnectionUnixUser($name) = $uid ($daemon_user), pid $daemon"
  else
    fail "$name is owned by uid '$uid', not $daemon_user's daemon"
  fi
}

# A second daemon while $daemon_user's serves: root's is refused the name by the
# policy; one under $daemon_user queues for it, sees it is not the primary owner
# and exits. Either way the first keeps the name.
check_second_instances() {
  local account pattern
  for account in root "$daemon_user"; do
    point "a second daemon started as $account exits, and the first keeps $name"
    if [ "$account" = root ]; then pattern="Failed to acquire $name: .+"
    else pattern="daemon: $name is owned by :[0-9.]+, not by this daemon \(:[0-9.]+\): exiting"
    fi
    local status=0
    shown "$work/second.log" "$account" "$bin/vexa_demo_daemon" --system || status=$?
    check "the second daemon exited with 1" "the second daemon (as $account) exited with $status" [ "$status" -eq 1 ]
    check "its line: $(grep -oE "$pattern" "$work/second.log" | head -n 1)" "no line matching '$pattern'" \
      grep -qE "$pattern" "$work/second.log"
    check "$name still owned by the first daemon (pid $daemon)" "$name is owned by pid '$(owner_pid)', not $daemon" \
      [ "$(owner_pid)" = "$daemon" ]
  done
}

check_conversation() {
  local account="$1" runs_before answer
  point "$account completes the demo's conversation"
  runs_before="$(plugin_runs)"
  shown "$work/talk.log" "$account" "$bin/vexa_demo_client" --system talk || fail "$account's conversation failed"
  while IFS= read -r answer; do
    grep -qxF -- "$answer" "$work/talk.log" || fail "$account: missing answer: $answer"
  done <"$root/examples/demo_answers.txt"
  check "$account's RunHook ran the plug-in (runs: $(plugin_runs))" \
    "plug-in runs $(plugin_runs), expected $((runs_before + 1))" [ "$(plugin_runs)" -eq $((runs_before + 1)) ]
}

check_guest_methods() {
  local runs_before
  runs_before="$(plugin_runs)"
  point "$guest gets Describe, and RunHook is denied (the example client)"
  if shown "$work/talk.log" "$guest" "$bin/vexa_demo_client" --system talk; then
    fail "$guest's conversation succeeded"
  fi
  check "Describe answered" "no answer to Describe" \
    grep -qxF -- "$(head -n 1 "$root/examples/demo_answers.txt")" "$work/talk.log"
  check "RunHook denied, the client's line printed" "no 'Failed to send message: <reason>' line" \
    grep -qE "Failed to send message: .+" "$work/talk.log"

  point "$guest: RunHook and Quit denied, Introspect and Ping answered (dbus-send)"
  local member
  for member in "$name.RunHook boolean:false string:fast" "$name.Quit"; do
    # shellcheck disable=SC2086 # the member and its arguments
    shown "$work/send.log" "$guest" dbus-send --system --print-reply --reply-timeout=5000 --dest=$name $path $member
    check "${member%% *}: AccessDenied" "${member%% *} was not denied" \
      grep -q "org.freedesktop.DBus.Error.AccessDenied" "$work/send.log"
  done
  shown "$work/send.log" "$guest" dbus-send --system --print-reply --reply-timeout=5000 --dest=$name $path \
    org.freedesktop.DBus.Introspectable.Introspect >/dev/null
  check "Introspect answered" "Introspect not answered" grep -q "<interface name=\"$name\">" "$work/send.log"
  check "Ping answered" "Ping not answered" \
    shown "$work/send.log" "$guest" dbus-send --system --print-reply --reply-timeout=5000 --dest=$name $path \
    org.freedesktop.DBus.Peer.Ping
  check "no plug-in ran (runs: $(plugin_runs))" "the plug-in ran: runs $(plugin_runs), was $runs_before" \
    [ "$(plugin_runs)" -eq "$runs_before" ]
}

# send_signal <member and arguments>: the guest's signal to the daemon's name, then a
# call of the guest's that the daemon answers after it. Only unicast: the bus delivers
# a broadcast to a process only through a match rule, and the example daemon has none
# (the library's tests cover a broadcast to a process that has one).
send_signal() {
  # shellcheck disable=SC2086 # the member and its arguments
  shown "$work/signal.log" "$guest" dbus-send --system --type=signal --dest=$name $path $1 ||
    fail "the signal was not sent"
  sleep 0.5
  # Only to a running daemon: to a name without owner the call would activate a new one.
  gone "$daemon" || as "$guest" timeout 10 dbus-send --system --print-reply --reply-timeout=5000 --dest=$name $path \
    "$name.Describe" boolean:false string:eth0 >/dev/null 2>&1
}

check_guest_signals() {
  local runs_before
  point "$guest's signal named RunHook runs nothing"
  runs_before="$(plugin_runs)"
  send_signal "$name.RunHook boolean:false string:fast"
  check "no plug-in ran (runs: $(plugin_runs))" "the signal ran RunHook: plug-in runs $(plugin_runs), was $runs_before" \
    [ "$(plugin_runs)" -eq "$runs_before" ]
  grep 'QLIBPluginAction' "$work/daemon.log" | tail -n 2 | sed 's/^/  daemon log: /'

  point "$guest's signal named Quit ends nothing"
  gone "$daemon" && { fail "the daemon has already ended"; return; }
  send_signal "$name.Quit"
  if gone "$daemon"; then
    wait "$daemon"
    fail "the signal ran Quit: the daemon exited with $?"
    tail -n 1 "$work/daemon.log" | sed 's/^/  daemon log: /'
  else
    ok "the daemon (pid $daemon) still runs and owns $name (uid $(owner_uid))"
  fi
}

stop_daemon() {
  point "root stops the daemon with Quit"
  gone "$daemon" && { echo "the daemon has already ended"; return; }
  shown "$work/quit.log" root "$bin/vexa_demo_client" --system quit || fail "root could not send Quit"
  if wait_for 10 gone "$daemon"; then
    wait "$daemon"
    local status=$?
    check "the daemon exited with 0" "the daemon exited with $status" [ "$status" -eq 0 ]
  else
    fail "the daemon did not stop"
  fi
}

run_on() {
  local kind="$1"
  printf '\n######## %s\n' "$kind"
  start_bus "$kind" || return
  check_refused_owner
  [ "$kind" = dbus-broker ] || check_activation
  if start_daemon; then
    check_second_instances
    check_conversation root
    check_conversation "$operator"
    check_guest_methods
    check_guest_signals
    stop_daemon
  fi
  stop_bus
}

## The checks

point "the namespace: staged /usr/local, private /run, /etc/dbus-1, /usr/share/dbus-1/system.d, accounts"
deploy || { echo "FAILED: could not set up the namespace"; exit 1; }
find /etc/dbus-1 /usr/share/dbus-1/system.d /usr/local/libexec/vexanetsdkcpp -printf '  %M %u %p\n'
for account in "$daemon_user" "$operator" "$guest"; do echo "  $(id "$account")"; done
echo "  $(getent group "$admin_group")"

point "systemd-analyze verify the shipped unit"
check "no finding" "systemd-analyze verify has findings" \
  shown "$work/verify.log" root systemd-analyze verify /usr/local/lib/systemd/system/vexa-demo-daemon.service
[ ! -s "$work/verify.log" ] || fail "systemd-analyze verify printed findings"

run_on dbus-daemon
run_on dbus-broker

echo
if [ "$failures" -ne 0 ]; then echo "system bus: $failures check(s) FAILED"; exit 1; fi
echo "system bus: every check passed on dbus-daemon and dbus-broker"
