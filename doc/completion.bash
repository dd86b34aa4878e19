# bash completion for kestrel: the option words after a / or a -, in the
# letter case the word was begun in, and file names everywhere (after
# --info file names only); after a transfer command its settings, with the
# serial ports after --port.

_kestrel()
{
    local cur prev words cword
    _init_completion -n : || return

    local options='/APP /APP: /APPDEL: /CREATE /DREM /EPP0: /EPP1: /EPP2: /EPP3:
        /LINK /MERGE /OVER /PNAME /SHELL /T28:0 /T28:1 /T28:2 /T28:3
        /T48:0 /T48:1 /T48:2 /T48:3 /UTF8 /FROMUTF8'

    if [[ $cword -eq 1 && $cur == --* ]]; then
        COMPREPLY=($(compgen -W '--each --help --info --version --send --get --serve --finish --list' -- "$cur"))
        return
    fi
    case ${words[1]} in
        --send | --get | --serve | --finish | --list)
            case $prev in
                --port)
                    COMPREPLY=($(compgen -G '/dev/tty[SU]*' -- "$cur") $(compgen -G '/dev/ttyACM*' -- "$cur"))
                    return
                    ;;
                --baud)
                    COMPREPLY=($(compgen -W '1200 2400 4800 9600 19200 38400 57600 115200' -- "$cur"))
                    return
                    ;;
                --check)
                    COMPREPLY=($(compgen -W '1 2 3' -- "$cur"))
                    return
                    ;;
                --packet | --timeout | --as)
                    return
                    ;;
                --dir)
                    _filedir -d
                    return
                    ;;
            esac
            if [[ $cur == --* ]]; then
                local settings='--port --baud --check --packet --timeout --replace'
                [[ ${words[1]} == --send ]] && settings+=' --as'
                [[ ${words[1]} == --serve || ${words[1]} == --get ]] && settings+=' --dir'
                COMPREPLY=($(compgen -W "$settings" -- "$cur"))
                return
            fi
            # The calculator's names are not known here.
            [[ ${words[1]} == --send || $cur == [/-]* ]] || return
            ;;
    esac
    # What --info describes is files only.
    if [[ ${words[1]} == --info ]]; then
        _filedir
        return
    fi

    if [[ $cur == [/-]* ]]; then
        local lead=${cur:0:1} rest=${cur:1} opt word
        local upper=${rest^^}
        for opt in $options; do
            [[ ${opt:1} == "$upper"* ]] || continue
            word=${opt:1}
            [[ $rest == *[a-z]* ]] && word=${word,,}
            COMPREPLY+=("$lead$word")
        done
        # A name or a number follows these colons.
        [[ ${COMPREPLY[*]} == *: || ${COMPREPLY[*]} == *:\ * ]] && compopt -o nospace
    fi
    # A word with a leading / may as well be an absolute path.
    [[ $cur == -* ]] || _filedir
    __ltrim_colon_completions "$cur"
} &&
    complete -F _kestrel kestrel
