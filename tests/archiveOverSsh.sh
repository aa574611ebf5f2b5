#!/usr/bin/env bash
# The README's recipe for re-processing an archive on several machines, run
# end to end: an sshd on 127.0.0.1 with a throwaway host key and user key
# plays two remote machines, lab1 and lab2, and this one, localhost. The
# programs are installed under a prefix that the remote's non-interactive
# PATH lacks, as under ~/.local. The recipe runs twice: a clean rerun must
# process everything again, and no remote workspace may be left behind.
#
#   archiveOverSsh.sh BUILD_DIR
#
# Exits 77 (skipped) when sshd, rsync or GNU parallel is missing, but in CI
# (CI=true), which must run it.
set -euo pipefail
build=$(cd "$1" && pwd)

sshd=/usr/sbin/sshd
for needed in "$sshd" rsync parallel ssh ssh-keygen; do
  if ! command -v "$needed" >/dev/null 2>&1; then
    echo "$needed is missing (Debian packages openssh-server, rsync, parallel)"
    [ "${CI:-}" = true ] && exit 1
    exit 77
  fi
done

scratch=$(mktemp -d)
sshdPid=
cleanUp() {
  if [ -n "$sshdPid" ]; then
    kill "$sshdPid" 2>/dev/null || true
    wait "$sshdPid" 2>/dev/null || true
  fi
  rm -rf -- "$scratch"
}
trap cleanUp EXIT

# The programs, installed where no default PATH looks.
prefix=$scratch/installed
cmake --install "$build" --prefix "$prefix" >/dev/null

# Keys made for this test alone.
ssh-keygen -q -t ed25519 -N '' -f "$scratch/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$scratch/user_key"
cp "$scratch/user_key.pub" "$scratch/authorized_keys"

# The remote user's home is this test's own, so that the working
# directories that parallel keeps under ~/.parallel/tmp are this run's
# alone, whatever other copies of the suite run beside it.
remoteHome=$scratch/remote-home
mkdir -p "$remoteHome"
user=$(id -un)
# sshd keeps its privilege-separation directory here.
[ "$(id -u)" -ne 0 ] || mkdir -p /run/sshd
ssh=(ssh -F "$scratch/ssh_config")

# Starts sshd on $port and waits until it lets lab1 in. False when it could
# not listen there (another program took the port meanwhile). Up to 100
# connections may be on their way in at once: parallel opens many, and a
# loaded machine authenticates them slowly.
startSshd() {
  cat >"$scratch/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $scratch/host_key
AuthorizedKeysFile $scratch/authorized_keys
AllowUsers $user
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile $scratch/sshd.pid
SetEnv HOME=$remoteHome
MaxStartups 100
MaxSessions 100
EOF
  echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$scratch/host_key.pub")" >"$scratch/known_hosts"
  cat >"$scratch/ssh_config" <<EOF
Host lab1 lab2 localhost
  HostName 127.0.0.1
  Port $port
  User $user
  IdentityFile $scratch/user_key
  IdentitiesOnly yes
  UserKnownHostsFile $scratch/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
EOF
  "$sshd" -D -e -f "$scratch/sshd_config" 2>"$scratch/sshd.log" &
  sshdPid=$!
  local tries
  for tries in $(seq 1 300); do
    "${ssh[@]}" lab1 true 2>/dev/null && return 0
    if ! kill -0 "$sshdPid" 2>/dev/null; then
      wait "$sshdPid" 2>/dev/null || true
      sshdPid=
      return 1
    fi
    sleep 0.1
  done
  echo "sshd let nobody in after $tries tries"
  cat "$scratch/sshd.log"
  exit 1
}

# A port that is free on the loopback interface, tried until sshd listens.
port=
for candidate in $(shuf -i 20000-60000 -n 20); do
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
    port=$candidate
    startSshd && break
    port=
  fi
done
[ -n "$port" ] || { echo "sshd could not listen on 127.0.0.1:"; cat "$scratch/sshd.log"; exit 1; }

# The remote's own PATH does not reach the programs.
if "${ssh[@]}" lab1 'command -v process-recording' >/dev/null; then
  echo "process-recording is on the remote PATH already: the test would prove nothing"
  exit 1
fi

# Six recordings of different lengths.
archive=$scratch/archive
mkdir -p "$archive/recordings"
frames=(1000 1250 1700 600 900 1500)
for i in "${!frames[@]}"; do
  "$build/sensor-stream" "${frames[$i]}" --seed "$((i + 1))" >"$archive/recordings/day$i.bin"
done

# This side's parallel keeps its state under a home of the test's own too.
export HOME=$scratch/local-home
mkdir -p "$HOME"
cd "$archive"
runRecipe() {
  # The README's recipe; only the prefix and the ssh configuration are this
  # test's own.
  parallel --will-cite --ssh "${ssh[*]}" --sshlogin 2/lab1,2/lab2,2/localhost --workdir ... \
    --transferfile {} --return {/.} --cleanup \
    "PATH=$prefix/bin:\$PATH process-recording" {} . ::: recordings/*.bin
}

checkArchive() {
  for i in "${!frames[@]}"; do
    local name=day$i
    local lines
    lines=$(wc -l <"$name/work/powerData.csv")
    if [ "$lines" -ne "$((frames[i] / 500))" ]; then
      echo "$name: $lines power lines for ${frames[$i]} frames"
      exit 1
    fi
    if [ ! -s "$name/$name.bdf" ]; then
      echo "$name: no BDF+ file came back"
      exit 1
    fi
  done
}

# The working directories that parallel keeps under the remote's
# ~/.parallel/tmp (it keeps its own sshlogin cache there too).
remoteWorkdirs() {
  "${ssh[@]}" lab1 'ls -A ~/.parallel/tmp 2>/dev/null | grep -cv "^sshlogin$" || true'
}

# The remote's home is the test's own, not the user's real one.
if [ "$("${ssh[@]}" lab1 'echo ~')" != "$remoteHome" ]; then
  echo "the remote's home is not the test's own: $("${ssh[@]}" lab1 'echo ~')"
  exit 1
fi

noRemoteLeftovers() {
  # --workdir ... works in a directory of its own under ~/.parallel/tmp,
  # which --cleanup removes with everything in it.
  local left
  left=$(remoteWorkdirs)
  if [ "$left" -ne "$before" ]; then
    echo "the remote keeps $((left - before)) working directories"
    exit 1
  fi
}

before=$(remoteWorkdirs)

runRecipe
checkArchive
noRemoteLeftovers

# A clean rerun: the workspaces brought back are removed, and everything is
# processed again, nothing stale returned.
for i in "${!frames[@]}"; do
  rm -rf -- "day$i"
done
runRecipe
checkArchive
noRemoteLeftovers
echo "the archive recipe ran twice over lab1, lab2 and localhost"
