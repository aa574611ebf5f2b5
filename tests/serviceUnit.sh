#!/usr/bin/env bash
# sensor-record@.service as installed: systemd-analyze verify passes on it
# with nothing to say; then, where systemd can run here, a systemd of the
# test's own (in pid, mount and cgroup namespaces of their own, with the
# test's units alone, its /var/lib and the recorder's user from the
# package's sysusers.d file) runs the unit against a pseudo-terminal that
# plays the port:
#   - the port gets the speed of sensor-record.conf, and the page answers;
#   - the recorder killed, Restart= starts a new session, and the killed one
#     keeps what it had;
#   - systemctl stop leaves the new session whole, checked and exported,
#     with the unit's result a success.
#
#   serviceUnit.sh BUILD_DIR
#
# Exits 77 (skipped) when systemd-analyze is missing, but in CI (CI=true),
# which must run it; and, saying why, when systemd cannot run here (not
# root, no namespaces, no cgroup file system).
set -euo pipefail
build=$(cd "$1" && pwd)
# shellcheck source=tests/serviceHelpers.sh
. "$(dirname "$0")/serviceHelpers.sh"

skip() {
  echo "skipped: $*"
  exit 77
}
fail() {
  echo "$*"
  exit 1
}

if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze is missing (Debian package systemd)"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi

# Under the build directory: the service's private /tmp hides /tmp, and its
# user must reach the programs.
scratch=$(mktemp -d "$build/tests/service.XXXXXX")
chmod 755 "$scratch"
manager=
feeder=
cgroups=()
cleanUp() {
  if [ -n "$manager" ]; then
    kill -KILL "$manager" 2>/dev/null || true
    wait "$manager" 2>/dev/null || true
  fi
  if [ -n "$feeder" ]; then
    eval "exec ${FEED[1]}>&-" 2>/dev/null || true
    wait "$feeder" 2>/dev/null || true
  fi
  local group
  for group in "${cgroups[@]}"; do
    # The manager's cgroups empty once it is gone.
    waitFor 10 find "$group" -depth -type d -delete || echo "could not remove $group"
  done
  rm -rf -- "$scratch"
}
trap cleanUp EXIT

prefix=$scratch/installed
cmake --install "$build" --prefix "$prefix" >/dev/null
unit=$prefix/lib/systemd/system/sensor-record@.service
[ -f "$unit" ] || fail "cmake --install put no sensor-record@.service in lib/systemd/system"

# The unit's pages are looked up too: those installed beside it.
verified=$(cd "$scratch" && MANPATH=$prefix/share/man systemd-analyze verify "$unit" 2>&1 &&
  MANPATH=$prefix/share/man systemd-analyze verify "$(dirname "$unit")/sensor-record@ttyUSB0.service" 2>&1) ||
  fail "systemd-analyze verify fails: $verified"
[ -z "$verified" ] || fail "systemd-analyze verify says: $verified"
echo "systemd-analyze verify: sensor-record@.service and sensor-record@ttyUSB0.service pass"

# What a systemd of the test's own needs.
[ "$(id -u)" -eq 0 ] || skip "systemd runs the unit as root only, and this is $(id -un)"
systemd=/lib/systemd/systemd
[ -x "$systemd" ] || skip "no $systemd"
unshare --pid --fork --mount --cgroup true 2>/dev/null ||
  skip "new pid, mount and cgroup namespaces are not allowed here"
grep -qE ' cgroup2? ' /proc/mounts || skip "no cgroup file system is mounted"
getent group dialout >/dev/null || skip "there is no group dialout"
sanitizers=$(sed -n 's/^PIPELINE_SANITIZER:STRING=//p' "$build/CMakeCache.txt")
[ -z "$sanitizers" ] ||
  skip "a build with $sanitizers sanitizers: their run-time needs ptrace and personality(), which the unit's system call filter refuses"
case "$scratch" in
  /tmp/* | /var/tmp/* | /home/* | /root/*) skip "the unit's PrivateTmp= and ProtectHome= hide the build directory $build" ;;
esac
echo "PID 1 is $(cat /proc/1/comm): the unit runs under a systemd of the test's own"

# The recorder's user, made by systemd-sysusers from the installed file into
# copies of the user database, which the manager's namespace sees as its own.
mkdir -p "$scratch/root/etc" "$scratch/var-lib"
cp /etc/passwd /etc/group /etc/shadow /etc/gshadow "$scratch/root/etc/"
systemd-sysusers --root="$scratch/root" "$prefix/lib/sysusers.d/sensor-pipeline.conf" ||
  fail "systemd-sysusers refuses the package's sysusers.d file"
IFS=: read -r _ _ uid _ _ home shell < <(grep '^sensor-record:' "$scratch/root/etc/passwd") ||
  fail "systemd-sysusers made no user sensor-record"
if [ "$shell" != /usr/sbin/nologin ] || [ "$home" != /nonexistent ]; then
  fail "sensor-record has shell $shell, home $home"
fi
grep -q '^dialout:.*[:,]sensor-record\(,\|$\)' "$scratch/root/etc/group" || fail "sensor-record is not in dialout"

# The settings, as an administrator edits them.
port=$(freePorts 1) || fail "no free port on 127.0.0.1"
conf=$prefix/etc/sensor-pipeline/sensor-record.conf
sed -i "s/^BAUD=.*/BAUD=38400/; s/^MONITOR_PORT=.*/MONITOR_PORT=$port/" "$conf"

# The port: a pseudo-terminal has no device unit (udev announces real ports
# alone), so the unit's copy here does without its binding to one; the rest
# is the unit as installed.
coproc FEED { python3 "$(dirname "$0")/ptyFeeder.py"; }
feeder=$FEED_PID
read -r -t 60 tty <&"${FEED[0]}" || fail "the pseudo-terminal did not open"
instance=$(systemd-escape "${tty#/dev/}")
service=sensor-record@$instance.service
units=$scratch/units
mkdir -p "$units"
grep -v '^\(BindsTo\|After\)=dev-%i.device$' "$unit" >"$units/sensor-record@.service"
# The targets that the unit's default dependencies name, with nothing in them.
for target in sysinit basic shutdown sockets timers paths slices local-fs network multi-user test; do
  printf '[Unit]\nDescription=%s\nDefaultDependencies=no\n' "$target" >"$units/$target.target"
done

# The manager's cgroups, one per hierarchy below this test's own, so that it
# sees them as the root of its namespace.
startManager() {
  # No process substitution here: what this shell leaves unwaited when it
  # becomes unshare would never be reaped.
  local controllers path mountPoint mnt type options group wanted hierarchies mounts
  hierarchies=$(cat /proc/self/cgroup)
  mounts=$(grep -E ' cgroup2? ' /proc/mounts)
  while IFS=: read -r _ controllers path; do
    mountPoint=
    wanted=$(tr ',' '\n' <<<"$controllers" | sort | paste -sd,)
    while read -r _ mnt type options _; do
      if [ -z "$controllers" ] && [ "$type" = cgroup2 ]; then
        mountPoint=$mnt
      elif [ -n "$controllers" ] && [ "$type" = cgroup ] &&
        [ "$(tr ',' '\n' <<<"$options" | grep -xF "$(tr ',' '\n' <<<"$controllers")" | sort | paste -sd,)" = "$wanted" ]; then
        mountPoint=$mnt
      fi
    done <<<"$mounts"
    [ -n "$mountPoint" ] || continue
    group=$mountPoint${path%/}/sensor-record-test-$BASHPID
    mkdir "$group"
    cgroups+=("$group")
    if [ -f "$group/cpuset.cpus" ]; then
      cat "$mountPoint${path%/}/cpuset.cpus" >"$group/cpuset.cpus"
      cat "$mountPoint${path%/}/cpuset.mems" >"$group/cpuset.mems"
    fi
    echo "$BASHPID" >"$group/cgroup.procs"
  done <<<"$hierarchies"
  printf '%s\n' "${cgroups[@]}" >"$scratch/cgroups"
  # shellcheck disable=SC2016 # expanded by the namespace's shell
  exec unshare --pid --fork --kill-child --mount --mount-proc --cgroup --propagation private bash -c '
    set -e
    mount -t tmpfs tmpfs /run
    for file in passwd group shadow gshadow; do mount --bind "$1/root/etc/$file" "/etc/$file"; done
    mount --bind "$1/var-lib" /var/lib
    # The cgroup file systems again, rooted at the namespace.
    grep -E " cgroup2? " /proc/mounts | while read -r _ mnt type options _; do
      umount "$mnt"
      if [ "$type" = cgroup2 ]; then
        mount -t cgroup2 cgroup2 "$mnt"
      else
        mount -t cgroup -o "$(tr , "\n" <<<"$options" | grep -vxE "rw|ro|relatime|nosuid|nodev|noexec" | paste -sd,)" \
          cgroup "$mnt"
      fi
    done
    exec env SYSTEMD_UNIT_PATH="$1/units" container=sensor-record-test "$2" --system --unit=test.target \
      --log-target=null' bash "$scratch" "$systemd"
}
# The cgroups of a run that was killed before its clean-up: its shell is
# gone, and so, once they are empty, are they.
for group in /sys/fs/cgroup/*/sensor-record-test-* /sys/fs/cgroup/*/*/*/sensor-record-test-*; do
  if [ -d "$group" ] && ! kill -0 "${group##*-}" 2>/dev/null; then
    find "$group" -depth -type d -delete 2>/dev/null || true
  fi
done
startManager &
manager=$!
mapfile -t cgroups < <(waitFor 10 test -s "$scratch/cgroups" && cat "$scratch/cgroups")
initPid() { awk '{ print $1 }' "/proc/$manager/task/$manager/children" 2>/dev/null; }
inManager() { nsenter -t "$(initPid)" -m -p "$@"; }
waitFor 60 inManager systemctl is-system-running ||
  fail "the test's systemd did not come up: $(inManager systemctl is-system-running 2>&1 || true)"

sessions=$scratch/var-lib/sensor-pipeline/sessions
sessionCount() { find "$sessions" -mindepth 1 -maxdepth 1 -type d | wc -l; }
currentSession() { readlink "$sessions/current"; }
isRaw() { stty -F "$tty" -a | grep -qw -- -icanon; }
# Feeds FILE to the port and waits until the session at the link current
# has kept it all in recording.bin.
holds() { [ "$(stat -c %s "$1")" -ge "$2" ]; }
feed() {
  local file=$1 session size
  size=$(stat -c %s "$file")
  echo "$file" >&"${FEED[1]}"
  read -r -t 60 _ _ <&"${FEED[0]}" || fail "the pseudo-terminal took no $file"
  session=$sessions/$(currentSession)
  waitFor 60 holds "$session/recording.bin" "$size" ||
    fail "$session/recording.bin has $(stat -c %s "$session/recording.bin") bytes of $size"
}
unitState() { inManager systemctl show -P "$1" "$service"; }
"$build/sensor-stream" 1000 --seed 1 >"$scratch/first.bin"
"$build/sensor-stream" 1700 --seed 2 >"$scratch/second.bin"

inManager timeout 60 systemctl start "$service" || fail "systemctl start $service failed: $(inManager systemctl status "$service")"
if ! waitFor 60 currentSession || ! waitFor 60 isRaw; then
  fail "no session started: $(inManager systemctl status "$service")"
fi
first=$(currentSession)
stty -F "$tty" | grep -q 'speed 38400 baud' || fail "the port has not the speed of sensor-record.conf: $(stty -F "$tty")"
[ "$(stat -c %u "$sessions/$first")" = "$uid" ] || fail "the session is not sensor-record's"
feed "$scratch/first.bin"
python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=10)' "http://127.0.0.1:$port/" ||
  fail "the page does not answer on 127.0.0.1:$port"

# A crash: a new session, the old one left as it was.
mainPid=$(unitState MainPID)
inManager timeout 60 systemctl kill --kill-who=main --signal=SIGKILL "$service"
newSession() { [ "$(sessionCount)" -eq 2 ] && [ "$(currentSession)" != "$first" ] && isRaw; }
waitFor 60 newSession || fail "no new session after the recorder was killed: $(inManager systemctl status "$service")"
[ "$(unitState MainPID)" != "$mainPid" ] || fail "the same recorder records"
second=$(currentSession)
cmp -s "$scratch/first.bin" "$sessions/$first/recording.bin" || fail "the killed session's recording.bin is not the stream"
[ ! -e "$sessions/$first/recording.bdf" ] || fail "the killed session has an export"
feed "$scratch/second.bin"

# The stop: the session ends as after Ctrl-C, checked and exported.
inManager timeout 120 systemctl stop "$service" || fail "systemctl stop did not end in 120 s: $(inManager systemctl status "$service")"
if [ "$(unitState ActiveState)" != inactive ] || [ "$(unitState Result)" != success ]; then
  fail "after systemctl stop the unit is $(unitState ActiveState), $(unitState Result)"
fi
[ ! -e "$sessions/current" ] || fail "current is left after the stop"
cmp -s "$scratch/second.bin" "$sessions/$second/recording.bin" || fail "the stopped session's recording.bin is not the stream"
[ -s "$sessions/$second/recording.bdf" ] || fail "the stopped session has no recording.bdf"
(cd "$sessions/$second/work" && "$build/sensor-check" >/dev/null) || fail "sensor-check finds something in $second"
cmp -s "$scratch/first.bin" "$sessions/$first/recording.bin" || fail "the killed session was written to again"
echo "sensor-record@$instance: $first killed and left, $second recorded, stopped, checked and exported"
