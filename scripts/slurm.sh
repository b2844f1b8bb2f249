#!/usr/bin/env bash
# A real Slurm cluster on this one machine for the tests and the benchmark, without systemd:
# munged, slurmctld and one slurmd per node, all state, logs and sockets inside one directory.
#
#   scripts/slurm.sh start DIR [NODES]   installs what is missing, writes DIR/slurm.conf, starts
#                                        the daemons and waits until every node is idle
#   scripts/slurm.sh stop DIR            cancels every job that is left, stops the daemons by
#                                        their pids and removes the network the start made
#
# One node (the default) is "localhost" on the loopback address. More nodes are node1...nodeN,
# each slurmd in a network namespace of its own with an address of its own, all joined to the
# machine (where slurmctld and the clients run) by a bridge: srun reaches every node over the
# network as on a real cluster, and whatever a node runs lives in its namespace. Each start picks
# its own address range and interface names, so that two clusters on one machine do not meet.
#
# Clients find the cluster through SLURM_CONF=DIR/slurm.conf. DIR must be reachable by the munge
# user (no private parent directory such as pytest's own temporary tree). DIR/network lists what
# the start made of the network, one part a line: "bridge NAME", "namespace NAME NODE ADDRESS"
# (the namespace is /run/netns/NAME) and "veth NAME".
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# Each node offers at least this many CPUs, more than the machine may have: the tests need four
# steps side by side and an allocation larger than that, and their tasks barely use a processor.
MIN_NODE_CPUS=8
MAX_NODES=200
# The nodes' addresses come from the range set aside for testing networks (198.18.0.0/15), one
# /24 per cluster: the bridge is .1, nodeK is .(10+K).
NODE_ADDRESSES=198.18.0.0/15
# Held while a start chooses its address range and names and makes its bridge.
NETWORK_LOCK=/run/corvane-slurm-network.lock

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

# A /24 of NODE_ADDRESSES that no address or route of this machine overlaps (another cluster's
# bridge among them), as its first three numbers.
free_subnet() {
    /usr/bin/python3 - "$NODE_ADDRESSES" "$(ip -4 -o address show; ip -4 route show table all)" <<'EOF'
import ipaddress, random, re, sys
used = [ipaddress.ip_network(text, strict=False)
        for text in re.findall(r"\b\d+\.\d+\.\d+\.\d+(?:/\d+)?\b", sys.argv[2])]
ranges = list(ipaddress.ip_network(sys.argv[1]).subnets(new_prefix=24))
random.shuffle(ranges)
for candidate in ranges:
    if not any(candidate.overlaps(network) for network in used):
        print(str(candidate.network_address).rsplit(".", 1)[0])
        break
else:
    sys.exit("no free address range in " + sys.argv[1])
EOF
}

# A name part no interface or namespace of this machine uses yet.
free_network_id() {
    local id
    while :; do
        id=$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')
        id=${id:0:5}
        ip link show "cvbr$id" >/dev/null 2>&1 || [ -e "/run/netns/corvane-$id-node1" ] || break
    done
    echo "$id"
}

# start_network DIR NODES: a bridge on this machine and, per node, a namespace joined to it by a
# veth pair. Each part is listed in DIR/network before it is made, so that stop removes it even
# when the start failed half-way. Sets CONTROLLER_ADDRESS and NODE_ADDRESS (an array).
start_network() {
    local dir=$1 nodes=$2 lock id subnet bridge node namespace veth address
    exec {lock}>"$NETWORK_LOCK"
    flock "$lock"
    subnet=$(free_subnet) || fail "no address range for the nodes"
    id=$(free_network_id)
    bridge=cvbr$id
    echo "bridge $bridge" >>"$dir/network"
    ip link add "$bridge" type bridge
    ip address add "$subnet.1/24" dev "$bridge"
    ip link set "$bridge" up
    exec {lock}>&-
    CONTROLLER_ADDRESS=$subnet.1
    NODE_ADDRESS=()
    for ((node = 1; node <= nodes; node++)); do
        namespace=corvane-$id-node$node veth=cv${id}n$node address=$subnet.$((10 + node))
        echo "namespace $namespace node$node $address" >>"$dir/network"
        ip netns add "$namespace"
        echo "veth $veth" >>"$dir/network"
        ip link add "$veth" type veth peer name eth0 netns "$namespace"
        ip link set "$veth" master "$bridge" up
        ip -n "$namespace" address add "$address/24" dev eth0
        ip -n "$namespace" link set eth0 up
        ip -n "$namespace" link set lo up
        NODE_ADDRESS+=("$address")
    done
}

# write_config DIR [CONTROLLER_ADDRESS NODE_ADDRESS...]: without addresses one node on the
# loopback address, else one node per address with its spool, pid and log files by its name (%n).
write_config() {
    local dir=$1 cpus ports node=0 address
    shift
    cpus=$(nproc)
    [ "$cpus" -ge $MIN_NODE_CPUS ] || cpus=$MIN_NODE_CPUS
    read -r -a ports < <(free_ports)
    {
        cat <<EOF
ClusterName=corvane
SlurmctldHost=localhost${1:+($1)}
SlurmctldPort=${ports[0]}
SlurmdPort=${ports[1]}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munged.socket
StateSaveLocation=$dir/state
SlurmctldPidFile=$dir/slurmctld.pid
SlurmctldLogFile=$dir/slurmctld.log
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
EOF
        if [ $# -eq 0 ]; then
            cat <<EOF
SlurmdSpoolDir=$dir/spool
SlurmdPidFile=$dir/slurmd.pid
SlurmdLogFile=$dir/slurmd.log
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=debug Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
        else
            cat <<EOF
SlurmdSpoolDir=$dir/spool/%n
SlurmdPidFile=$dir/slurmd-%n.pid
SlurmdLogFile=$dir/slurmd-%n.log
EOF
            for address in "${@:2}"; do
                node=$((node + 1))
                echo "NodeName=node$node NodeAddr=$address CPUs=$cpus State=UNKNOWN"
            done
            echo "PartitionName=debug Nodes=node[1-$node] Default=YES MaxTime=INFINITE State=UP"
        fi
    } >"$dir/slurm.conf"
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

# start_slurmd DIR NODE [NAMESPACE]: slurmd for the node, inside the node's network namespace if
# one is given. Only the network is entered (nsenter, not "ip netns exec", which would mount a
# /sys of its own without the cgroup file system that slurmd reads).
start_slurmd() {
    local dir=$1 node=$2 enter=() log=$1/slurmd.log
    if [ -n "${3:-}" ]; then
        enter=(nsenter --net="/run/netns/$3")
        log=$dir/slurmd-$node.log
        mkdir -p "$dir/spool/$node"
    fi
    "${enter[@]}" /usr/sbin/slurmd -N "$node" ||
        fail "slurmd of $node did not start: $(tail -n 5 "$log" 2>/dev/null)"
}

every_node_is_idle() {
    [ "$(sinfo --noheader --Node --format=%t | sort -u)" = idle ]
}

start() {
    local dir=$1 nodes=$2 kind name node address
    [[ "$nodes" =~ ^[1-9][0-9]*$ ]] && [ "$nodes" -le $MAX_NODES ] ||
        fail "NODES must be a number from 1 to $MAX_NODES"
    source "$here/setup.sh"
    install_missing "${SLURM_TOOLS[@]}"
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    chmod 0755 "$dir"
    setpriv --reuid=munge --regid=munge --init-groups test -x "$dir" ||
        fail "$dir is not reachable by the munge user: choose a directory outside private ones"
    [ ! -e "$dir/network" ] || fail "$dir holds a cluster already: stop it first"
    mkdir -p "$dir/state" "$dir/spool"

    # A start that fails half-way stops what it started. The directory is put in now: when the
    # trap runs, start's variables may be gone.
    trap "stop $(printf %q "$dir") >/dev/null 2>&1" EXIT
    if [ "$nodes" -eq 1 ]; then
        write_config "$dir"
    else
        start_network "$dir" "$nodes"
        write_config "$dir" "$CONTROLLER_ADDRESS" "${NODE_ADDRESS[@]}"
    fi
    export SLURM_CONF=$dir/slurm.conf
    start_munge "$dir"
    # -i: ignore state a crashed earlier run might have left; -c: start without saved jobs.
    /usr/sbin/slurmctld -c -i || fail "slurmctld did not start: $(tail -n 5 "$dir/slurmctld.log" 2>/dev/null)"
    if [ "$nodes" -eq 1 ]; then
        start_slurmd "$dir" localhost
    else
        while read -r kind name node address; do
            [ "$kind" != namespace ] || start_slurmd "$dir" "$node" "$name"
        done <"$dir/network"
    fi
    wait_until 30 every_node_is_idle ||
        fail "the nodes did not become idle: $(sinfo --noheader --Node 2>&1);" \
            "$(tail -n 5 "$dir"/slurmd*.log 2>/dev/null)"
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

# A step's slurmstepd keeps a socket in its node's spool directory while it lives.
no_steps_left() {
    ! compgen -G "$SLURM_SPOOL/localhost_*" && ! compgen -G "$SLURM_SPOOL/node*/node*_*"
}

# Whatever still runs in a node's namespace once its slurmd has gone (the tasks of a slurmstepd
# that was killed) is the cluster's own and ends with the node.
kill_namespace_processes() {
    local pid
    for pid in $(ip netns pids "$1" 2>/dev/null); do
        kill -KILL "$pid" 2>/dev/null || true
    done
}

# Removes what DIR/network lists; a part that was never made is passed over.
stop_network() {
    local list=$1/network kind part name rest
    while read -r kind name rest; do
        [ "$kind" != namespace ] || kill_namespace_processes "$name"
    done <"$list"
    # Deleting one end of a veth pair deletes the other, inside the namespace.
    for kind in veth namespace bridge; do
        while read -r part name rest; do
            [ "$part" = "$kind" ] || continue
            case $kind in
            namespace) ip netns delete "$name" 2>/dev/null || true ;;
            *) ip link delete "$name" 2>/dev/null || true ;;
            esac
        done <"$list"
    done
    rm -f "$list"
}

stop() {
    local dir=$1 pidfile
    if [ -f "$dir/slurm.conf" ]; then
        export SLURM_CONF=$dir/slurm.conf SLURM_SPOOL=$dir/spool
        # Jobs left behind are cancelled, and their steps given time to end their tasks
        # (KillWait), before the daemons go: a slurmstepd without its slurmd would keep its tasks
        # alive.
        if ! no_jobs_left; then
            scancel --user="$(id -un)" || true
            wait_until 15 no_jobs_left || true
        fi
        wait_until 10 no_steps_left || true
        for pidfile in "$dir"/slurmd*.pid; do
            stop_daemon "$pidfile"
        done
        stop_daemon "$dir/slurmctld.pid"
    fi
    stop_daemon "$dir/munge/munged.pid"
    [ ! -f "$dir/network" ] || stop_network "$dir"
}

case "${1:-}:${2:-}" in
start:?*) start "$2" "${3:-1}" ;;
stop:?*) stop "$2" ;;
*) fail "usage: $0 start DIR [NODES] | stop DIR" ;;
esac
