# bash completion for kestrel: the option words after a / or a -, in the
# letter case the word was begun in, and file names everywhere (after
# --info file names only).

_kestrel()
{
    local cur prev words cword
    _init_completion -n : || return

    local options='/APP /APP: /APPDEL: /CREATE /DREM /EPP0: /EPP1: /EPP2: /EPP3:
        /LINK /MERGE /OVER /PNAME /SHELL /T28:0 /T28:1 /T28:2 /T28:3
        /T48:0 /T48:1 /T48:2 /T48:3 /UTF8 /FROMUTF8'

    if [[ $cword -eq 1 && $cur == --* ]]; then
        COMPREPLY=($(compgen -W '--each --help --info --version' -- "$cur"))
        return
    fi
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
