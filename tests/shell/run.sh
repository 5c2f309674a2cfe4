#!/usr/bin/env bash
# The man page and the completions as the build writes them: the man page
# renders without warnings and has an entry for every option --help names;
# bash completes a prefix to its option, an option's values to those it
# takes and -o to folders alone; zsh and fish read their files, and fish
# completes the same prefix.
#   bash tests/shell/run.sh COMMAND SHELL_DIR   (build/native/cli/shell)
set -euo pipefail
command=$1
dir=$2
fail() { echo "$*" >&2; exit 1; }

# Every option --help lists, short and long.
mapfile -t options < <("$command" --help | sed -n 's/^  \(-[a-zA-Z0-9],\)\?\(--[a-z0-9-]*\).*/\1\2/p' | tr ',' '\n')
[ ${#options[@]} -gt 30 ] || fail "--help lists only ${#options[@]} options"

warnings=$(groff -man -ww -z "$dir/monocolor.1" 2>&1)
[ -z "$warnings" ] || fail "the man page has roff warnings: $warnings"
page=$(MANWIDTH=200 man -l "$dir/monocolor.1" 2>/dev/null | col -b)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS COLOURS "EXIT STATUS" EXAMPLES; do
  grep -q "^$section\$" <<<"$page" || fail "the man page has no $section section"
done
# An option's entry: its names at the start of a line, before its value's name.
for option in "${options[@]}"; do
  grep -Eq "^ +((-[a-zA-Z0-9]|--[a-z0-9-]+), )*$option(, --[a-z0-9-]+)?( [A-Za-z/]+)?\$" <<<"$page" ||
    fail "the man page has no entry for $option"
done
tr -s ' \t' '  ' <<<"$page" | grep -q '130 for Ctrl-C' || fail "the man page's exit statuses are not the command's"
# Defaults as the table gives them, not as they are on the machine that built it.
squeezed=$(tr -s ' \t\n' '   ' <<<"$page")
for default in "(default auto)" "(default all cores)" "(default a quarter of the machine's)"; do
  grep -qF "$default" <<<"$squeezed" || fail "the man page does not say $default"
done
if grep -q ' here)' <<<"$squeezed"; then fail "the man page has a default of the machine it was built on"; fi
echo "the man page has an entry for each of the ${#options[@]} names of --help"

# COMPREPLY of bash's completion for the words given, the last being completed.
bash_completes() {
  bash --norc --noprofile -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    # The function complete -F names for monocolor, called as bash calls it.
    function=$(complete -p monocolor | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
    [ -n "$function" ] || { echo "no complete -F for monocolor" >&2; exit 1; }
    "$function" monocolor "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}" 2>/dev/null
    printf "%s\n" "${COMPREPLY[@]}"' bash "$dir/monocolor.bash" "$@"
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/photos" && touch "$scratch/photo.jpg"
check() { # WHAT EXPECTED GOT
  [ "$2" = "$3" ] || fail "bash completes $1 to '$3', not '$2'"
}
check "--inter" "--interpolate" "$(bash_completes monocolor --inter)"
check "--output-d" "--output-dir" "$(bash_completes monocolor --output-d)"
check "the last word after options" "$scratch/photo.jpg" \
  "$(bash_completes monocolor --dark navy "$scratch/photo.")"
check "-o's folder" "$scratch/photos" "$(bash_completes monocolor -o "$scratch/p")"
check "--dark's colour" "" "$(bash_completes monocolor --dark "$scratch/p")"
check "--interpolate's spaces" "oklab oklch" "$(bash_completes monocolor --interpolate ok | xargs)"
check "--format's names" "jpeg jxl" "$(bash_completes monocolor --bright navy --format j | xargs)"
for option in "${options[@]}"; do
  case $(bash_completes monocolor "$option") in
    *"$option"*) ;;
    *) fail "bash does not complete $option" ;;
  esac
done
echo "bash completes each option and their values"

zsh -n "$dir/_monocolor" || fail "zsh cannot read _monocolor"
for option in "${options[@]}"; do
  grep -q -- "$option[=+[]" "$dir/_monocolor" || fail "_monocolor has no entry for $option"
done
grep -qF -- '--interpolate=[' "$dir/_monocolor" && grep -qF ':SPACE:(srgb linear oklab oklch)' "$dir/_monocolor" ||
  fail "_monocolor does not offer --interpolate's spaces"
fish -n "$dir/monocolor.fish" || fail "fish cannot read monocolor.fish"
got=$(fish --no-config -c "source $dir/monocolor.fish; complete -C 'monocolor --inter'" | cut -f1)
check_fish() { [ "$2" = "$3" ] || fail "fish completes $1 to '$3', not '$2'"; }
check_fish "--inter" "--interpolate" "$got"
echo "zsh and fish read their completions; fish completes --inter"
