# bash completion for tirven-update: its options, the values of --wait and
# --user, and directories for DIR. Installed as
# share/bash-completion/completions/tirven-update; it needs bash alone.

# Directories whose names start with $1, one a reply, spaces and all.
_tirven_update_directories() {
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -d -- "$1")
}

_tirven_update() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev="" option="" prefix="" i
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  # bash splits --user=NAME and --wait=SECONDS at the '=': the word being
  # completed is then "=" itself (each reply keeps it) or the part after it.
  if [[ $cur == "=" ]]; then
    option=$prev prefix="=" cur=""
  elif [[ $prev == "=" ]] && ((COMP_CWORD >= 2)); then
    option=${COMP_WORDS[COMP_CWORD - 2]}
  else
    option=$prev
  fi
  case $option in
    --user)
      mapfile -t COMPREPLY < <(compgen -P "$prefix" -u -- "$cur")
      return
      ;;
    --wait)
      mapfile -t COMPREPLY < <(compgen -P "$prefix" -W "forever 0 60 300 3600" -- "$cur")
      return
      ;;
  esac
  # After --, every word is the directory.
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ ${COMP_WORDS[i]} == "--" ]]; then
      _tirven_update_directories "$cur"
      return
    fi
  done
  local options="--yes --dry-run --verify --restore --json --quiet --user --wait --help --version"
  # The screens' words count only as the first argument.
  ((COMP_CWORD == 1)) && options+=" -SFI /FORCE"
  if [[ $cur == -* || (COMP_CWORD -eq 1 && $cur == /F*) ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    return
  fi
  _tirven_update_directories "$cur"
}

complete -F _tirven_update tirven-update
