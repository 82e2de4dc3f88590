# SPDX-License-Identifier: MIT
# Bash completion for quendle: subcommands, their options, rule ids, profiles and formats.

# The encodings iconv knows, as --from-encoding takes them (a few common ones without it).
_quendle_encodings() {
    if command -v iconv >/dev/null; then
        iconv --list 2>/dev/null | tr ',' '\n' | sed 's|//*$||; s/^ *//' | tr 'A-Z' 'a-z'
    else
        echo "cp1252 latin1 utf-16le utf-16be shift_jis"
    fi
}

_quendle() {
    local cur prev words cword
    _init_completion -s || return

    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            srt | vtt | check | pcr | ts | monitor) command=${words[i]}; break ;;
        esac
    done

    local rules="before-first-time last-cue-dropped no-cue empty-text end-before-start
        start-before-previous overlap time-not-number wait-not-number missing-bracket
        marker-trailing time-out-of-range text-truncated nul-byte cr-line-dropped invalid-utf8
        marker-case time-timecode wait-unit
        line-too-long too-many-lines reading-speed too-short too-long gap-too-small"

    case $command in
        "")
            COMPREPLY=($(compgen -W "srt vtt check pcr ts monitor --help --version" -- "$cur"))
            return
            ;;
        srt)
            case $prev in
                --line-breaks) COMPREPLY=($(compgen -W "separator srt" -- "$cur")); return ;;
                --from-encoding) COMPREPLY=($(compgen -W "$(_quendle_encodings)" -- "$cur")); return ;;
            esac
            case $cur in
                -*) COMPREPLY=($(compgen -W "--force --quiet --no-echo --line-breaks --from-encoding
                        --strict --help" -- "$cur")) ;;
                *) _filedir ;;
            esac
            ;;
        vtt)
            case $prev in
                --from-encoding) COMPREPLY=($(compgen -W "$(_quendle_encodings)" -- "$cur")); return ;;
            esac
            case $cur in
                -*) COMPREPLY=($(compgen -W "--force --quiet --no-echo --from-encoding --strict
                        --help" -- "$cur")) ;;
                *) _filedir ;;
            esac
            ;;
        check)
            case $prev in
                --format | -f) COMPREPLY=($(compgen -W "gnu json sarif" -- "$cur")); return ;;
                --profile | -p) COMPREPLY=($(compgen -W "netflix netflix-ja none" -- "$cur")); return ;;
                --disable | -e)
                    local prefix=""
                    [[ $cur == *,* ]] && prefix=${cur%,*},
                    COMPREPLY=($(compgen -P "$prefix" -W "$rules" -- "${cur##*,}"))
                    return
                    ;;
                --max-line-width | --max-lines | --max-cps | --min-duration | --max-duration | \
                    --min-gap | --fps) return ;;
                --from-encoding) COMPREPLY=($(compgen -W "$(_quendle_encodings)" -- "$cur")); return ;;
            esac
            case $cur in
                -*) COMPREPLY=($(compgen -W "--format --profile --disable --strict
                        --max-line-width --max-lines --max-cps --min-duration --max-duration
                        --min-gap --fps --from-encoding --help" -- "$cur")) ;;
                *) _filedir ;;
            esac
            ;;
        pcr)
            case $prev in
                --format) COMPREPLY=($(compgen -W "tsv csv json table" -- "$cur")); return ;;
                --max-interval | --max-events | --max-jitter | --flow | --max-flows | \
                    --media-rate | --max-delay-factor) return ;;
            esac
            case $cur in
                -*) COMPREPLY=($(compgen -W "--check --format --json --header --quiet
                        --max-interval --max-events --max-jitter --flow --max-flows
                        --media-rate --max-delay-factor --help" -- "$cur")) ;;
                *) _filedir ;;
            esac
            ;;
        ts)
            case $prev in
                --format) COMPREPLY=($(compgen -W "table json" -- "$cur")); return ;;
                --max-interval | --max-pid-gap | --max-pts-interval | --max-events) return ;;
            esac
            case $cur in
                -*) COMPREPLY=($(compgen -W "--check --dvb --format --json --quiet
                        --max-interval --max-pid-gap --max-pts-interval --max-events
                        --help" -- "$cur")) ;;
                *) _filedir ;;
            esac
            ;;
        monitor)
            case $prev in
                --sources) _filedir; return ;;
                --events | -e) _filedir; return ;;
                --interface) COMPREPLY=($(compgen -W "$(ls /sys/class/net 2>/dev/null)" -- "$cur")); return ;;
                --record) _filedir -d; return ;;
                --interval | -i | --metrics | -m | --receive-buffer | --max-delay-factor | --duration \
                    | --threads | --record-seconds | --record-bytes) return ;;
            esac
            case $cur in
                -*) COMPREPLY=($(compgen -W "--sources --interval --events --metrics --interface
                        --receive-buffer --max-delay-factor --duration --threads --record
                        --record-seconds --record-bytes --help" -- "$cur")) ;;
                *) COMPREPLY=($(compgen -W "udp:// rtp://" -- "$cur")) ;;
            esac
            ;;
    esac
}
complete -F _quendle quendle
