#!/usr/bin/env bash
# Every relative link of the README and the pages under docs/ leads to a file
# of the checkout. Usage: links.sh CHECKOUT
set -euo pipefail
cd "$1"
broken=0
for page in README.md docs/*.md samples/README.md; do
  [ -f "$page" ] || continue
  dir=$(dirname "$page")
  # Markdown links and images: ](target) or ](target "title"), anchors dropped.
  while IFS= read -r target; do
    case $target in http://* | https://* | mailto:* | '#'* | '') continue ;; esac
    path=${target%%#*}
    if [ ! -e "$dir/$path" ]; then
      echo "$page: the link to $target leads nowhere" >&2
      broken=1
    fi
  done < <(grep -o '](\([^) ]*\)' "$page" | sed 's/^](//')
done
exit $broken
