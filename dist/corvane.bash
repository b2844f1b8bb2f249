# Bash completion for corvane: its options, the values of --priority, files after --input=,
# --logfile= and --joblog=, directories after --out-path=. Once the commands begin, bash completes
# file names.

# One line per option; an option that takes a value ends with "=".
_corvane_options=(
    --count=
    --pattern=
    --separator=
    --input=
    --stdin
    --logfile=
    --out-path=
    --auto-wrap
    --no-split-lines
    --shell
    --timeout=
    --priority=
    --ignore-exitcode
    --utf16
    --detached
    --abort
    --no-jobctrl
    --no-boost
    --discard-output
    --notify
    --silent
    --no-colors
    --trace
    --help
    --joblog=
    --resume-failed
    --version
    --null
    --task-timeout=
    --group
    --progress
    --jobs=
    --stream
    --keep-order
    --tag
    --dry-run
    --retries=
)

# The replies for the value of OPTION that begins with VALUE.
_corvane_values() {
    local option=$1 value=$2
    case $option in
        --priority) mapfile -t COMPREPLY < <(compgen -W "0 1 2 3 4" -- "$value") ;;
        --input | --logfile | --joblog)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$value")
            ;;
        --out-path)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$value")
            ;;
        *) COMPREPLY=() ;;
    esac
}

_corvane() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]:-} i word
    COMPREPLY=()

    # Options stand only before the first command token (or a lone "--"); after it, bash's own
    # file name completion takes over (complete -o default).
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        [[ $word == = || ${COMP_WORDS[i - 1]} == = ]] && continue
        [[ $word == -- || $word != --* ]] && return 0
    done

    # With "=" among the word breaks (bash's default), --input=do arrives as "--input" "=" "do".
    if [[ $cur == = ]]; then
        _corvane_values "$prev" ""
    elif [[ $prev == = ]]; then
        _corvane_values "${COMP_WORDS[COMP_CWORD - 2]}" "$cur"
    elif [[ $cur == --*=* ]]; then
        _corvane_values "${cur%%=*}" "${cur#*=}"
        COMPREPLY=("${COMPREPLY[@]/#/${cur%%=*}=}")
    else
        mapfile -t COMPREPLY < <(compgen -W "${_corvane_options[*]}" -- "$cur")
        # An option that takes a value wants its value right after the "=".
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    fi
    return 0
}

complete -o default -F _corvane corvane
