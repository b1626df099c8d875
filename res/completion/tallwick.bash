# bash completion for tallwick

_tallwick()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --dir)
            _filedir -d
            return
            ;;
        --log)
            _filedir
            # "-": the protocol on standard output.
            [[ $cur == "" || $cur == - ]] && COMPREPLY+=(-)
            return
            ;;
        --undo | --profile)
            _filedir
            return
            ;;
        --jobs)
            COMPREPLY=($(compgen -W '1 2 4 8 16 32 64' -- "$cur"))
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* || -z $cur ]]; then
        COMPREPLY=($(compgen -W '--run --undo --dir --test-run --log --profile
            --jobs --help --version' -- "$cur"))
    fi
} &&
    complete -F _tallwick tallwick

# ex: filetype=sh
