# bash completion for quorlin-batch                                      -*- shell-script -*-

_quorlin_batch() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} option=
    # "--opt=value" reaches us as "--opt", "=" and the value, "=" being a word break.
    if [[ $cur == = ]]; then
        option=$prev cur=
    elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
        option=${COMP_WORDS[COMP_CWORD-2]}
    else
        option=$prev
    fi
    COMPREPLY=()

    if [[ ${COMP_WORDS[1]} == merge && $COMP_CWORD -ge 2 ]]; then
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W '--quiet --help --version -q -h -V' -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        fi
        return
    fi

    case $option in
        -f | --folder | -o | --destination)
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return
            ;;
        -l | --logo)
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
        --position)
            mapfile -t COMPREPLY < <(compgen -W 'top-left top-right bottom-left bottom-right center' -- "$cur")
            return
            ;;
        --size | --opacity | --shard)
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '--folder= --logo= --destination= --position= --size= --opacity=
            --shard= --quiet --help --version' -- "$cur")
        if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then
            compopt -o nospace 2>/dev/null
        fi
    elif [[ $COMP_CWORD -eq 1 ]]; then
        mapfile -t COMPREPLY < <(compgen -W 'merge' -- "$cur")
    fi
}
complete -o filenames -F _quorlin_batch quorlin-batch
