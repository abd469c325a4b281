# bash completion for kwz
_kwz() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local switches="-F -F- -Q -Q0 -Q1 -Q2 -Q3 -Q4 -Q5 -Q6 -Q7 -Q8 -Q9 -S -S- -A -A- -E -T0 -T1 -T2
    -J -J0 -J1 -N -N- -bmp -tga -pnm -png -D -D- -L -L- -C -C- -O -R -R- -h --help --version"
  case $cur in
    -*) mapfile -t COMPREPLY < <(compgen -W "$switches" -- "$cur") ;;
    *) mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
  esac
  compopt -o filenames 2>/dev/null
}
complete -F _kwz kwz
