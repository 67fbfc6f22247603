#!/bin/sh
# Prints how the program's folders include each other: one line per edge
# "from -> to" with the number of #include lines that make it. A folder is a
# top-level folder, or one of its sub-folders where the ranking names it
# (app/settings); other sub-folders (platform/media, platform/hid) count as their
# top-level folder.
#
# The folders are ranked from the top of the program down. A folder may include
# only folders ranked below it; an edge to a folder of its own rank or above is
# reported as upward and makes the script exit with status 1.
#
#   app           the program: start-up and end signals
#   mainwnd       the main window
#   compare       the comparison view, which the main window opens
#   ui            what both windows draw and are made of: the picture strip, the
#                 video host, controls, mouse dispatch, the window texts
#   app/settings  the settings file; app/splash the start-up banner
#   store         stored pictures: listing, comments, metadata, the decoded-picture
#                 cache
#   button        the hardware capture button
#   capture       the capture engine
#   platform      the operating system's services; res the program's resources
#
# Usage: include-edges.sh [source-root]   (default: the current directory)
RANKING='
1 app
2 mainwnd
3 compare
4 ui
5 app/settings app/splash
6 store button
7 capture
8 platform res
'

set -eu
cd "${1:-.}"

folders=$(printf '%s\n' "$RANKING" | awk 'NF { for (i = 2; i <= NF; ++i) print $i }')
present=""
for f in $folders; do
    case "$f" in */*) continue ;; esac
    if [ -d "$f" ]; then present="$present $f"; fi
done

# "file:line" of every quoted #include in the folders' C++ sources.
status=0
# shellcheck disable=SC2086
edges="$(grep -rH '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' $present \
    | awk -v ranking="$RANKING" '
    BEGIN {
        n = split(ranking, lines, "\n")
        for (i = 1; i <= n; ++i) {
            c = split(lines[i], w, " ")
            for (j = 2; j <= c; ++j)
                rank[w[j]] = w[1]
        }
    }
    # The folder a path belongs to: its first two components where the ranking
    # names them, else its first.
    function room(path,    parts, n) {
        n = split(path, parts, "/")
        if (n > 2 && ((parts[1] "/" parts[2]) in rank))
            return parts[1] "/" parts[2]
        return parts[1]
    }
    {
        colon = index($0, ":")
        file = substr($0, 1, colon - 1)
        if (file !~ /\.(cpp|h)$/)
            next
        from = room(file)
        target = substr($0, colon + 1)
        sub(/^[^"]*"/, "", target)
        if (index(target, "/") == 0)
            next
        sub(/".*/, "", target)
        to = room(target)
        if (!(to in rank) || to == from)
            next
        count[from " -> " to]++
    }
    END {
        bad = 0
        for (edge in count) {
            split(edge, e, " -> ")
            mark = ""
            if (rank[e[2]] <= rank[e[1]]) {
                mark = "  UPWARD"
                bad = 1
            }
            printf "%d %d %-12s -> %-12s %4d%s\n", rank[e[1]], rank[e[2]], e[1], e[2], count[edge], mark
        }
        exit bad
    }')" || status=$?
printf '%s\n' "$edges" | sort -k1,1n -k3,3 -k2,2n | sed 's/^[0-9]* [0-9]* //'
if [ "$status" -ne 0 ]; then
    echo "include-edges: an include runs upward against the ranking at the top of $0" >&2
    exit 1
fi
