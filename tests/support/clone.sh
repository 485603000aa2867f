# clone_tree SOURCE DEST: what a fresh clone of the working tree SOURCE holds,
# into DEST: the files git tracks or would track, nothing built, no installed
# packages.
clone_tree() {
  mkdir -p "$2"
  (cd "$1" && git ls-files -z --cached --others --exclude-standard) |
    while IFS= read -r -d '' file; do
      [[ -e $1/$file ]] && printf '%s\0' "$file"
    done | (cd "$1" && xargs -0 cp --parents -t "$2")
}
