# Sourced by the set-up tests: path_without FOLDER PROGRAM... fills FOLDER with links to every
# program on PATH but the ones named, the first of each name as PATH finds it, so that a script
# run with PATH=FOLDER meets a machine that lacks just those programs.
path_without() {
  local folder=$1 dir program name
  shift
  mkdir -p "$folder"
  IFS=: read -r -a dirs <<<"$PATH"
  for dir in "${dirs[@]}"; do
    for program in "$dir"/*; do
      name=${program##*/}
      case " $* " in *" $name "*) continue ;; esac
      [ -x "$program" ] && [ ! -e "$folder/$name" ] && ln -s "$program" "$folder/$name"
    done
  done
}
