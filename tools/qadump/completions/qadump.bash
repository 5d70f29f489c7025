# bash completion for qadump
_qadump() {
    local current previous
    current=${COMP_WORDS[COMP_CWORD]}
    previous=${COMP_WORDS[COMP_CWORD-1]}
    case $previous in
        -f|--format)
            COMPREPLY=($(compgen -W "table csv tsv jsonl json sqlite xlsx sql postgresql" -- "$current"))
            return ;;
        --dialect)
            COMPREPLY=($(compgen -W "postgresql sqlite mysql" -- "$current"))
            return ;;
        --values)
            COMPREPLY=($(compgen -W "display typed" -- "$current"))
            return ;;
        --if-exists)
            COMPREPLY=($(compgen -W "fail replace append" -- "$current"))
            return ;;
        --encoding)
            local pages
            pages=$("${COMP_WORDS[0]}" --list-code-pages 2>/dev/null | awk 'NR > 1 {print $1}')
            COMPREPLY=($(compgen -W "$pages" -- "$current"))
            return ;;
        --delimiter)
            COMPREPLY=($(compgen -W "tab , ';' '|'" -- "$current"))
            return ;;
        -o|--output|--journal|--resume)
            COMPREPLY=($(compgen -f -- "$current"))
            return ;;
        --filter)
            COMPREPLY=($(compgen -f -X '!*.so*' -- "$current") $(compgen -d -- "$current"))
            return ;;
        --table|--schema-name|--columns|--limit|--offset|-j|--jobs|--timeout|--memory-limit)
            return ;;
    esac
    if [[ $current == -* ]]; then
        COMPREPLY=($(compgen -W "-f --format -o --output --values --dialect --table --schema-name
            --if-exists --columns
            --no-header --delimiter --crlf --formula-guard --wide --force --encoding
            --list-code-pages --limit --offset --strict --filter --schema --info -h --help
            -V --version -j --jobs -q --quiet --journal --resume --isolate --no-isolate
            --timeout --memory-limit" -- "$current"))
        return
    fi
    # Databases: files of Q&A's extensions first, any file when none match.
    COMPREPLY=($(compgen -f -X '!*.@(dtf|DTF)' -- "$current") $(compgen -d -- "$current"))
    [ ${#COMPREPLY[@]} -eq 0 ] && COMPREPLY=($(compgen -f -- "$current"))
}
complete -o filenames -F _qadump qadump
