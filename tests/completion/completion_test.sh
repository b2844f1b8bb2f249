#!/usr/bin/env bash
# Drives corvane's bash completion as readline does: COMP_WORDS and COMP_CWORD set, the function
# called, COMPREPLY compared. Usage: completion_test.sh [COMPLETION_FILE]; without a file, the
# completion is the one bash-completion loads for the command corvane (an installed package).
# Runs in a scratch directory of its own; prints each failure and ends with 1 when there was one.
set -u
if [ $# -gt 0 ]; then
    source "$1"
else
    source /usr/share/bash-completion/bash_completion
    __load_completion corvane || { echo "no completion installed for corvane"; exit 1; }
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir logs "old runs"
touch jobs.txt other.txt "old runs/a.log"

failures=0
# check "EXPECTED REPLIES" WORD... : completes the last WORD; the replies are compared sorted.
check() {
    local expected=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _corvane
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' ')
    if [ "$got" != "$expected" ]; then
        echo "FAIL: corvane ${*@Q}: expected [$expected], got [$got]"
        failures=$((failures + 1))
    fi
}

# Options, and where they end.
check "--priority=" corvane --pri
check "--no-boost --no-colors --no-jobctrl --no-split-lines" corvane --count=4 --no-
check "--silent" corvane --count = 4 --sil
check "" corvane echo --pri
check "" corvane -- --pri
check "" corvane --stdin gzip -k --in
# Values, as bash splits them at "=" ...
check "0 1 2 3 4" corvane --priority =
check "3" corvane --priority = 3
check "jobs.txt logs old runs other.txt" corvane --input =
check "jobs.txt" corvane --input = j
check "old runs other.txt" corvane --stdin --logfile = o
check "jobs.txt" corvane --joblog = jo
check "logs old runs" corvane --out-path =
check "old runs" corvane --out-path = ol
check "" corvane --count =
# ... and without "=" among the word breaks.
check "--priority=0 --priority=1 --priority=2 --priority=3 --priority=4" corvane --priority=
check "--input=jobs.txt" corvane --input=jo
check "--out-path=logs" corvane --out-path=l

registered=$(complete -p corvane)
if [ "$registered" != "complete -o default -F _corvane corvane" ]; then
    echo "FAIL: registered as: $registered"
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "completion: all cases passed"
[ "$failures" -eq 0 ]
