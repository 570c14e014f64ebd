#!/usr/bin/env bash
# Formats the C++ lines a change touches with the project's .clang-format
# (clang-format 14, Debian 12's), and nothing else: the rest of the tree is
# left as it is, so that a change's diff holds only the change.
#   scripts/format.sh [--check] [BASE]
#     BASE     the commit the change is measured from; default: where this
#              branch left main (git merge-base HEAD main)
#     --check  change no file: print what would change, exit 1 if anything would
# The lines are those of *.cpp and *.h that differ between BASE and the
# working tree (committed, staged or not); a file git does not track yet is
# new, so it is formatted whole.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
base=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --check) check=1 ;;
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "format.sh: unknown option '$1'" >&2; exit 2 ;;
    *) [[ -z "$base" ]] || { echo "format.sh: one BASE only" >&2; exit 2; }
       base=$1 ;;
  esac
  shift
done

scripts/deps.sh format
if [[ -z "$base" ]]; then
  base=$(git merge-base HEAD main) || { echo "format.sh: no common commit with main; name a BASE" >&2; exit 2; }
fi
git rev-parse --verify --quiet "$base^{commit}" >/dev/null || { echo "format.sh: '$base' is not a commit" >&2; exit 2; }

# The touched lines of tracked files, as a diff without context: only those
# lines are given to clang-format (deleted lines leave nothing to format).
changes=$(git diff -U0 --no-color --no-ext-diff "$base" -- '*.cpp' '*.h')
mapfile -t new_files < <(git ls-files --others --exclude-standard -- '*.cpp' '*.h')

if [[ $check -eq 1 ]]; then
  found=0
  if [[ -n "$changes" ]]; then
    out=$(clang-format-diff-14 -p1 -sort-includes <<<"$changes")
    [[ -z "$out" ]] || { printf '%s\n' "$out"; found=1; }
  fi
  for f in "${new_files[@]}"; do
    out=$(clang-format-14 --style=file "$f" | diff -u --label "a/$f" --label "b/$f" "$f" - || true)
    [[ -z "$out" ]] || { printf '%s\n' "$out"; found=1; }
  done
  if [[ $found -eq 1 ]]; then
    echo "format.sh: the lines above are not formatted as .clang-format says (scripts/format.sh mends them)" >&2
    exit 1
  fi
  exit 0
fi

if [[ -n "$changes" ]]; then
  clang-format-diff-14 -p1 -sort-includes -i <<<"$changes"
fi
for f in "${new_files[@]}"; do
  clang-format-14 --style=file -i "$f"
done
