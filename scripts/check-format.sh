#!/bin/sh
# Fails, naming the files, when a C++ source differs from the repository's
# .clang-format style. Fix with: clang-format -i <file>...
set -eu
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files="$(git ls-files '*.cpp' '*.h')"
else
    files="$(find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)"
fi
bad=""
for f in $files; do
    if ! clang-format --style=file "$f" | cmp -s - "$f"; then
        bad="$bad $f"
    fi
done
if [ -n "$bad" ]; then
    echo "These files differ from the .clang-format style (clang-format -i them):" >&2
    for f in $bad; do echo "  $f" >&2; done
    exit 1
fi
echo "Formatting: all C++ sources follow .clang-format."
