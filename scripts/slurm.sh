#!/usr/bin/env bash
# A real single-node Slurm cluster for the tests and the benchmark, without systemd: munged,
# slurmctld and slurmd, all state, logs and sockets inside one directory.
#
#   scripts/slurm.sh start DIR   installs what is missing, writes DIR/slurm.conf, starts the three
#                                daemons and waits until the node is idle
#   scripts/slurm.sh stop DIR    cancels every job that is left, stops the daemons by their pids
#
# Clients find the cluster through SLURM_CONF=DIR/slurm.conf. DIR must be reachable by the munge
# user (no private parent directory such as pytest's own temporary tree).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# The node offers at least this many CPUs, more than the machine may have: the tests need four
# steps side by side and an allocation larger than that, and their tasks barely use a processor.
MIN_NODE_CPUS=8

fail() {
    echo "slurm.sh: $*" >&2
    exit 1
}

# wait_until SECONDS COMMAND...: true once COMMAND succeeds, false when the time is up.
wait_until() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
}

# Two TCP ports that nothing listens on, below the range the system hands out to clients.
free_ports() {
    /usr/bin/python3 - <<'EOF'
import random, socket
found = []
while len(found) < 2:
    port = random.randrange(20000, 30000)
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            continue
    if port not in found:
        found.append(port)
print(*found)
EOF
}

write_config() {
    local dir=$1 cpus ports
    cpus=$(nproc)
    [ "$cpus" -ge $MIN_NODE_CPUS ] || cpus=$MIN_NODE_CPUS
    read -r -a ports < <(free_ports)
    cat >"$dir/slurm.conf" <<EOF
ClusterName=corvane
SlurmctldHost=localhost
SlurmctldPort=${ports[0]}
SlurmdPort=${ports[1]}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munged.socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SlurmdParameters=config_overrides
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
ReturnToService=2
# A cancelled step gets SIGTERM, then SIGKILL after this many seconds.
KillWait=2
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=debug Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
}

start_munge() {
    local dir=$1/munge
    install -d -m 0755 -o munge -g munge "$dir"
    # A fresh key of our own: the packaged one may be missing or belong to another cluster.
    head -c 1024 /dev/urandom >"$dir/munge.key"
    chown munge:munge "$dir/munge.key"
    chmod 0400 "$dir/munge.key"
    setpriv --reuid=munge --regid=munge --init-groups /usr/sbin/munged \
        --socket="$dir/munged.socket" --key-file="$dir/munge.key" --pid-file="$dir/munged.pid" \
        --log-file="$dir/munged.log" --seed-file="$dir/munged.seed" ||
        fail "munged did not start: $(tail -n 5 "$dir/munged.log" 2>/dev/null)"
}

node_is_idle() {
    [ "$(sinfo --noheader --nodes=localhost --format=%t)" = idle ]
}

start() {
    local dir=$1
    source "$here/setup.sh"
    install_missing "${SLURM_TOOLS[@]}"
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    chmod 0755 "$dir"
    setpriv --reuid=munge --regid=munge --init-groups test -x "$dir" ||
        fail "$dir is not reachable by the munge user: choose a directory outside private ones"
    mkdir -p "$dir/state" "$dir/spool"
    write_config "$dir"
    export SLURM_CONF=$dir/slurm.conf

    # A start that fails half-way stops what it started.
    trap 'stop "$dir" >/dev/null 2>&1' EXIT
    start_munge "$dir"
    # -i: ignore state a crashed earlier run might have left; -c: start without saved jobs.
    /usr/sbin/slurmctld -c -i || fail "slurmctld did not start: $(tail -n 5 "$dir/slurmctld.log" 2>/dev/null)"
    /usr/sbin/slurmd -N localhost || fail "slurmd did not start: $(tail -n 5 "$dir/slurmd.log" 2>/dev/null)"
    wait_until 30 node_is_idle ||
        fail "the node did not become idle: $(sinfo --noheader 2>&1); $(tail -n 5 "$dir/slurmd.log" 2>/dev/null)"
    trap - EXIT
}

# A daemon's parent is init, which may be slow to reap it: a zombie has ended too.
has_ended() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    stat=${stat##*) }
    [ "${stat%% *}" = Z ]
}

# stop_daemon PIDFILE: SIGTERM, and SIGKILL when it has not ended within 10 s.
stop_daemon() {
    local pid
    [ -s "$1" ] || return 0
    pid=$(cat "$1")
    kill -TERM "$pid" 2>/dev/null || return 0
    wait_until 10 has_ended "$pid" || kill -KILL "$pid" 2>/dev/null || true
    wait_until 5 has_ended "$pid" || true
}

no_jobs_left() {
    [ -z "$(squeue --noheader --format=%i)" ]
}

# A step's slurmstepd keeps a socket in the spool directory while it lives.
no_steps_left() {
    ! compgen -G "$SLURM_SPOOL/localhost_*"
}

stop() {
    local dir=$1
    [ -f "$dir/slurm.conf" ] || return 0
    export SLURM_CONF=$dir/slurm.conf SLURM_SPOOL=$dir/spool
    # Jobs left behind are cancelled, and their steps given time to end their tasks (KillWait),
    # before the daemons go: a slurmstepd without its slurmd would keep its tasks alive.
    if ! no_jobs_left; then
        scancel --user="$(id -un)" || true
        wait_until 15 no_jobs_left || true
    fi
    wait_until 10 no_steps_left || true
    stop_daemon "$dir/slurmd.pid"
    stop_daemon "$dir/slurmctld.pid"
    stop_daemon "$dir/munge/munged.pid"
}

case "${1:-}:${2:-}" in
start:?*) start "$2" ;;
stop:?*) stop "$2" ;;
*) fail "usage: $0 start|stop DIR" ;;
esac
