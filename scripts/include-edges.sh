#!/bin/sh
# Prints how the program's top-level folders include each other: one line per
# edge "from -> to" with the number of #include lines that make it. A folder's
# sub-folders (platform/media, platform/hid) count as the folder itself.
#
# The folders are ranked from the top of the program down. A folder may include
# only folders ranked below it; an edge to a folder of its own rank or above is
# reported as upward and makes the script exit with status 1.
#
#   app      the program: start-up, end signals, the settings file, the banner
#   mainwnd  the main window
#   compare  the comparison view, which the main window opens
#   ui       what both windows draw and are made of: the picture strip, the video
#            host, controls, mouse dispatch, the window texts
#   store    stored pictures: listing, comments, metadata, the decoded-picture cache
#   button   the hardware capture button
#   capture  the capture engine
#   platform the operating system's services; res the program's resources
#
# Usage: include-edges.sh [source-root]   (default: the current directory)
RANKING='
1 app
2 mainwnd
3 compare
4 ui
5 store button
6 capture
7 platform res
'
# Edges that run upward and are known, each "from->to" with the reason above it.
# The main window reads and writes the settings file and shows the start-up
# banner, which both still live with the program in app/.
ALLOWED='
mainwnd->app
'

set -eu
cd "${1:-.}"

folders=$(printf '%s\n' "$RANKING" | awk 'NF { for (i = 2; i <= NF; ++i) print $i }')
present=""
for f in $folders; do
    if [ -d "$f" ]; then present="$present $f"; fi
done

# "file:line" of every quoted #include in the folders' C++ sources.
status=0
# shellcheck disable=SC2086
edges="$(grep -rH '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' $present \
    | awk -v ranking="$RANKING" -v allowed="$ALLOWED" '
    BEGIN {
        n = split(ranking, lines, "\n")
        for (i = 1; i <= n; ++i) {
            c = split(lines[i], w, " ")
            for (j = 2; j <= c; ++j)
                rank[w[j]] = w[1]
        }
        n = split(allowed, lines, "\n")
        for (i = 1; i <= n; ++i)
            if (lines[i] != "")
                ok[lines[i]] = 1
    }
    {
        colon = index($0, ":")
        file = substr($0, 1, colon - 1)
        if (file !~ /\.(cpp|h)$/)
            next
        from = file
        sub(/\/.*/, "", from)
        target = substr($0, colon + 1)
        sub(/^[^"]*"/, "", target)
        if (index(target, "/") == 0)
            next
        to = target
        sub(/\/.*/, "", to)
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
                if ((e[1] "->" e[2]) in ok) {
                    mark = "  (upward, known)"
                } else {
                    mark = "  UPWARD"
                    bad = 1
                }
            }
            printf "%d %d %-9s -> %-9s %4d%s\n", rank[e[1]], rank[e[2]], e[1], e[2], count[edge], mark
        }
        exit bad
    }')" || status=$?
printf '%s\n' "$edges" | sort -k1,1n -k3,3 -k2,2n | sed 's/^[0-9]* [0-9]* //'
if [ "$status" -ne 0 ]; then
    echo "include-edges: an include runs upward against the ranking at the top of $0" >&2
    exit 1
fi
