#!/usr/bin/env bash
# slurm-archive against a real one-node Slurm cluster on 127.0.0.1, started
# here with a configuration, a munge key and state directories of this
# test's own: five recordings, one of whose folders exists already, go
# through the job array; each of the four others must give a workspace that
# sensor-check passes and a BDF+ file whose samples, read with EDFlib, are
# those of its raw data files; the findings job must list the four as clean
# and the fifth with what process-recording said, and end with status 1.
#
#   slurmArchive.sh BUILD_DIR BDF_DIGEST
#
# BDF_DIGEST is the EDFlib reader of the tests. Exits 77 (skipped) when
# munge or Slurm is missing, when not run as root (slurmd starts the tasks
# as their user) or when the cluster does not start, but in CI (CI=true),
# which must run it.
set -euo pipefail
build=$(cd "$1" && pwd)
digest=$2
# shellcheck source=tests/serviceHelpers.sh
. "$(dirname "$0")/serviceHelpers.sh"

skip() {
  echo "skipped: $*"
  [ "${CI:-}" = true ] && exit 1
  exit 77
}
fail() {
  echo "$*"
  exit 1
}

for needed in munged mungekey slurmctld slurmd sbatch squeue sinfo scontrol; do
  command -v "$needed" >/dev/null 2>&1 || [ -x "/usr/sbin/$needed" ] ||
    skip "$needed is missing (Debian packages munge and slurm-wlm)"
done
[ "$(id -u)" -eq 0 ] || skip "a one-node Slurm runs its daemons as root, and this is $(id -un)"
PATH=$PATH:/usr/sbin

scratch=$(mktemp -d)
daemons=()
# Each daemon is stopped by its pid file, then waited for.
cleanUp() {
  local pidFile pid
  for pidFile in "$scratch/run/slurmd.pid" "$scratch/run/slurmctld.pid" "$scratch/run/munged.pid"; do
    [ -s "$pidFile" ] || continue
    pid=$(cat "$pidFile")
    kill "$pid" 2>/dev/null || continue
    if ! waitFor 30 gone "$pid"; then
      echo "$pidFile: $pid outlived its stop signal by 30 s"
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
  for pid in "${daemons[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf -- "$scratch"
}
trap cleanUp EXIT
gone() { ! kill -0 "$1"; }
# munged wants every directory above its socket open to all for search.
chmod 711 "$scratch"
mkdir -m 755 "$scratch/run"
mkdir -m 700 "$scratch/munge" "$scratch/state" "$scratch/spool" "$scratch/log"


# A key made for this test alone, readable by root alone.
mungekey --create --keyfile="$scratch/munge/munge.key" >/dev/null
chmod 400 "$scratch/munge/munge.key"
socket=$scratch/run/munge.socket
munged -F --key-file="$scratch/munge/munge.key" --socket="$socket" --pid-file="$scratch/run/munged.pid" \
  --log-file="$scratch/log/munged.log" --seed-file="$scratch/munge/munged.seed" 2>>"$scratch/log/munged.log" &
daemons+=($!)
waitFor 30 test -S "$socket" || { cat "$scratch/log/munged.log"; skip "munged did not start"; }

# Two ports free on the loopback interface.
mapfile -t freePorts < <(freePorts 2) || true
[ "${#freePorts[@]}" -eq 2 ] || fail "no two free ports on 127.0.0.1"

node=$(hostname -s)
export SLURM_CONF=$scratch/slurm.conf
cat >"$SLURM_CONF" <<EOF
ClusterName=archivetest
SlurmctldHost=$node(127.0.0.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
SlurmctldPort=${freePorts[0]}
SlurmdPort=${freePorts[1]}
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool
SlurmctldPidFile=$scratch/run/slurmctld.pid
SlurmdPidFile=$scratch/run/slurmd.pid
SlurmctldLogFile=$scratch/log/slurmctld.log
SlurmdLogFile=$scratch/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
NodeName=$node NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN
PartitionName=archive Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
started=$(date +%s)
slurmctld -D -f "$SLURM_CONF" 2>>"$scratch/log/slurmctld.log" &
daemons+=($!)
slurmd -D -f "$SLURM_CONF" 2>>"$scratch/log/slurmd.log" &
daemons+=($!)
nodeIdle() { [ "$(timeout 10 sinfo -h -n "$node" -o %T)" = idle ]; }
if ! waitFor 60 nodeIdle; then
  tail -n 20 "$scratch"/log/slurm*.log
  skip "the one-node cluster did not come up: sinfo says '$(timeout 10 sinfo -h -o %T 2>&1 || true)'"
fi
echo "the cluster came up in $(($(date +%s) - started)) s"

# The programs, installed where the jobs find them through the PATH they
# inherit.
prefix=$scratch/installed
cmake --install "$build" --prefix "$prefix" >/dev/null
export PATH=$prefix/bin:$PATH

# Five recordings of different lengths; day4's folder is there already.
cd "$scratch"
mkdir recordings
frames=(1000 1250 1700 600 900)
for i in "${!frames[@]}"; do
  "$build/sensor-stream" "${frames[$i]}" --seed "$((i + 1))" >"recordings/day$i.bin"
  echo "recordings/day$i.bin" >>recordings.txt
done
mkdir -p archive/day4

submitted=$(slurm-archive recordings.txt archive) || fail "slurm-archive failed: $submitted"
echo "$submitted"
array=$(sed -n 's/^array job \([0-9]*\): .*/\1/p' <<<"$submitted")
findings=$(sed -n 's/^findings job \([0-9]*\): .*/\1/p' <<<"$submitted")
{ [ -n "$array" ] && [ -n "$findings" ]; } || fail "slurm-archive named no jobs"
queueEmpty() { [ -z "$(timeout 10 squeue -h -j "$array,$findings" || echo unknown)" ]; }
if ! waitFor 300 queueEmpty; then
  squeue
  tail -n 20 "$scratch"/log/slurm*.log
  fail "the jobs were still queued after 300 s"
fi
echo "the array and its findings ran in $(($(date +%s) - started)) s from the cluster's start"

# Each processed recording: its check passes, and its export holds the
# samples of its raw data files, padded to whole seconds.
for i in 0 1 2 3; do
  workspace=archive/day$i
  [ -s "archive/slurm/${array}_$((i + 1)).out" ] || fail "task $((i + 1)) left no log"
  (cd "$workspace/work" && sensor-check >/dev/null) || fail "sensor-check finds something in $workspace"
  [ -s "$workspace/day$i.bdf" ] || fail "$workspace has no day$i.bdf"
  read -r -a sums < <(cat "$workspace"/RawDataFiles/RawData*.csv |
    awk -F, '{ for (c = 2; c <= 9; c++) s[c] += $c } END { for (c = 2; c <= 9; c++) printf "%d ", s[c]; print "" }')
  expected="signals 8
samples $(((frames[i] + 249) / 250 * 250))"
  for c in 0 1 2 3 4 5 6 7; do
    expected+="
ch$((c + 1)) ${sums[$c]}"
  done
  read=$("$digest" "$workspace/day$i.bdf") || fail "EDFlib does not read $workspace/day$i.bdf"
  [ "$read" = "$expected" ] || fail "$workspace/day$i.bdf holds
$read
where its raw data files give
$expected"
done

# The findings: four clean, day4 with the reason, and the job's status 1.
[ -f archive/findings.txt ] || fail "the findings job wrote no archive/findings.txt"
cat archive/findings.txt
for i in 0 1 2 3; do
  grep -qx "day$i: clean" archive/findings.txt || fail "day$i is not listed as clean"
done
grep -q '^day4: status 1 of process-recording on recordings/day4.bin:$' archive/findings.txt ||
  fail "day4's failure is not listed"
grep -q '^  process-recording: .*/archive/day4 exists' archive/findings.txt || fail "day4's reason is not listed"
grep -qx '5 recordings: 4 clean, 1 with findings, 0 not finished' archive/findings.txt ||
  fail "the counts are wrong"
scontrol show job "$findings" | grep -q 'ExitCode=1:0' || fail "the findings job did not end with status 1"
echo "slurm-archive processed 5 recordings as one array on a one-node cluster"
