# shellcheck shell=bash
# Shell helpers of the tests that start services of their own (a Slurm
# cluster, a systemd): sourced, not run.

# Waits up to SECONDS of the wall clock for COMMAND to succeed; false when it
# never did. A command that itself waits long is not retried past the end.
waitFor() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  while [ "$SECONDS" -lt "$end" ]; do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# Prints COUNT ports on which nothing listens on 127.0.0.1, below the
# range the kernel hands out to outgoing connections, so that none of them
# is taken by a connection's own end when the service binds it.
freePorts() {
  local count=$1 low _ found=0 candidate
  read -r low _ </proc/sys/net/ipv4/ip_local_port_range
  for candidate in $(shuf -i 10000-$((low - 1)) -n 100); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
      echo "$candidate"
      found=$((found + 1))
      [ "$found" -lt "$count" ] || return 0
    fi
  done
  return 1
}
