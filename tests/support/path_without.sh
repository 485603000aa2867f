# path_without DIR TOOL...: fills DIR with links to every program on PATH but
# the TOOLs (the first of a name on PATH wins), for a PATH where they are
# missing.
path_without() {
  local dir=$1 i
  shift
  mkdir -p "$dir"
  local -a path_dirs tools
  IFS=: read -r -a path_dirs <<<"$PATH"
  shopt -s nullglob
  for ((i = ${#path_dirs[@]} - 1; i >= 0; i--)); do
    tools=("${path_dirs[i]}"/*)
    ((${#tools[@]} == 0)) || ln -sf -t "$dir" "${tools[@]}"
  done
  shopt -u nullglob
  for i in "$@"; do rm -f "${dir:?}/$i"; done
}
