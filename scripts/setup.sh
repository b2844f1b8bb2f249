# Shared set-up for the scripts: installing missing Debian packages and preparing Wine.
# Sourced, not run.

# install_missing TOOL:PACKAGE ... installs each PACKAGE whose TOOL (a command or a path) is absent.
install_missing() {
    local missing=() item tool package
    for item in "$@"; do
        tool=${item%%:*}
        package=${item#*:}
        if [ "$tool" = pytest ]; then
            /usr/bin/python3 -c 'import pytest' 2>/dev/null && continue
        elif [[ "$tool" == /* ]]; then
            [ -e "$tool" ] && continue
        else
            command -v "$tool" >/dev/null 2>&1 && continue
        fi
        missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "=== installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
}

# The daemons and clients of the Slurm cluster that scripts/slurm.sh starts, and the tools that
# give each node of a multi-node cluster a network of its own, for install_missing.
SLURM_TOOLS=(/usr/sbin/slurmctld:slurmctld /usr/sbin/slurmd:slurmd srun:slurm-client /usr/sbin/munged:munge
    ip:iproute2 nsenter:util-linux flock:util-linux)

# A Wine prefix of our own inside the build tree; no Mono or Gecko prompts.
prepare_wine_prefix() {
    export WINEDEBUG=-all
    export WINEPREFIX="$PWD/build/wineprefix"
    export WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "=== creating the Wine prefix (once)"
        /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
        /usr/lib/wine/wineserver -w 2>/dev/null || true
    fi
}
