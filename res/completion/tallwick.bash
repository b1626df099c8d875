# bash completion for tallwick

# One line per option: its name; the calls it goes with, r for --run, u for
# --undo, w for the window, a for an option that is the whole call, and +
# when it may be given more than once; its value: dir, file, log, jobs,
# target, conflict, text or - for none; its group: of the options of one group (switches that
# contradict each other, spellings of one option) only the first given is
# kept, so the others are no longer offered.
_tallwick_options='
--run              r   -    run
--dir              r   dir  dir
--rule             r+  text -
--rule-case        r+  text -
--standard         r   -    table
--no-profile-table r   -    table
--lower            r   -    lower
--no-lower         r   -    lower
--files-only       r   -    change
--dirs-only        r   -    change
--files-and-dirs   r   -    change
--target           r   target target
--on-conflict      r   conflict conflict
--subdirs          r   -    subdirs
--no-subdirs       r   -    subdirs
--jobs             ru  jobs jobs
--undo             u   file undo
-n                 ru  -    testrun
--test-run         ru  -    testrun
--dry-run          ru  -    testrun
--no-test-run      ru  -    testrun
--log              ru  log  log
--profile          wru file profile
-h                 a   -    alone
--help             a   -    alone
--version          a   -    alone
'

_tallwick()
{
    local cur prev words cword split
    _init_completion -s || return

    # What the words before the cursor leave possible: the calls they all go
    # with, the groups already given, whether the start directory is there.
    local name uses value group
    local possible=wrua given=" " directory=false options_ended=false skip=false i word
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        if $skip; then
            skip=false
        elif [[ $options_ended == true || $word != -?* ]]; then
            directory=true
            given+="dir "
            possible=${possible//[^r]/}
        elif [[ $word == -- ]]; then
            options_ended=true
        else
            while read -r name uses value group; do
                [[ -n $name && $name == "${word%%=*}" ]] || continue
                if [[ $uses == a ]]; then
                    possible=
                else
                    possible=${possible//[^$uses]/}
                fi
                [[ $group != - ]] && given+="$group "
                # The start directory once, by --dir or as the last argument.
                [[ $group == dir ]] && directory=true
                [[ $value != - && $word != *=* ]] && skip=true
                break
            done <<<"$_tallwick_options"
        fi
    done

    # After "--" every word is the start directory, even one that begins
    # with "-"; before it, the word after an option with a value is that value.
    if $options_ended; then
        [[ $possible == r && $given == *" run "* && $directory == false ]] && _filedir -d
        return
    fi
    while read -r name uses value group; do
        [[ -n $name && $name == "$prev" ]] || continue
        case $value in
            dir) _filedir -d ;;
            file) _filedir ;;
            log)
                _filedir
                # "-": the protocol on standard output.
                [[ $cur == "" || $cur == - ]] && COMPREPLY+=(-)
                ;;
            jobs) COMPREPLY=($(compgen -W '1 2 4 8 16 32 64' -- "$cur")) ;;
            target) COMPREPLY=($(compgen -W 'linux windows' -- "$cur")) ;;
            conflict) COMPREPLY=($(compgen -W 'skip number' -- "$cur")) ;;
            text) ;;
            *) break ;;
        esac
        return
    done <<<"$_tallwick_options"
    $split && return

    if [[ $cur != -* && $possible == r && $given == *" run "* ]]; then
        $directory || _filedir -d
        return
    fi
    [[ -z $cur || $cur == -* ]] || return
    local offers=()
    while read -r name uses value group; do
        [[ -n $name && -n $possible ]] || continue
        [[ $uses == *[$possible]* ]] || continue
        [[ $group != - && $given == *" $group "* ]] && continue
        offers+=("$name")
    done <<<"$_tallwick_options"
    COMPREPLY=($(compgen -W '${offers[*]}' -- "$cur"))
} &&
    complete -F _tallwick tallwick

# ex: filetype=sh
