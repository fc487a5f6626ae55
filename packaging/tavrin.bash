# bash completion for tavrin                                   -*- shell-script -*-
#
# Completes the subcommand, then that subcommand's flags, then file names for the flags
# that take a path. Stands alone: it needs nothing from the bash-completion package.

# Flag names without dashes; tavrin takes each with one dash or two.
_tavrin_flags() {
  case $1 in
    server) echo "config" ;;
    send) echo "file host link" ;;
    get) echo "host id key link" ;;
  esac
}

# The flag name in an argument such as -file, --file or -file=x; empty for other words.
_tavrin_flag_name() {
  local word=$1
  [[ $word == -* ]] || return 0
  word=${word#-}
  word=${word#-}
  echo "${word%%=*}"
}

_tavrin() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()

  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W "server send get" -- "$cur")
    return 0
  fi
  local flags
  flags=$(_tavrin_flags "${COMP_WORDS[1]}")
  [[ -n $flags ]] || return 0

  # "-file=rep" reaches us split at "=" (it is in COMP_WORDBREAKS): -file, =, rep.
  if [[ $prev == "=" ]] && ((COMP_CWORD >= 3)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $cur == "=" ]]; then
    cur=""
  fi

  # The word after a flag is its value.
  case $(_tavrin_flag_name "$prev") in
    file | config)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return 0
      ;;
    host)
      mapfile -t COMPREPLY < <(compgen -W "http://localhost:8080" -- "$cur")
      return 0
      ;;
    id | key)
      return 0
      ;;
    link)
      # A switch for send; for get, the link to open, or "-" to read it from standard input.
      if [[ ${COMP_WORDS[1]} == get ]]; then
        mapfile -t COMPREPLY < <(compgen -W "-" -- "$cur")
        return 0
      fi
      ;;
  esac

  [[ -z $cur || $cur == -* ]] || return 0
  # Offer each flag not given yet, with as many dashes as were typed.
  local dashes="-" flag word unused=()
  [[ $cur == --* ]] && dashes="--"
  for flag in $flags; do
    for word in "${COMP_WORDS[@]:2:COMP_CWORD-2}"; do
      [[ $(_tavrin_flag_name "$word") == "$flag" ]] && continue 2
    done
    unused+=("$dashes$flag")
  done
  mapfile -t COMPREPLY < <(compgen -W "${unused[*]}" -- "$cur")
  return 0
}

complete -F _tavrin tavrin
