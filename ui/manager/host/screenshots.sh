#!/bin/sh
# Screenshots of the results manager on its demo results, one per layout, under a virtual X
# server with Mesa's software renderer:
#   ui/manager/host/screenshots.sh BUILD_DIR OUTPUT_DIR
# The uninstaller's expanded application lists all of its files: that window is taller than the
# main window's, so that every kind group shows in one picture.
set -eu
if [ "$#" -ne 2 ]; then
    echo "usage: $0 BUILD_DIR OUTPUT_DIR" >&2
    exit 2
fi
host="$1/ui/manager/SorvantoManagerHost"
out="$2"
if [ ! -x "$host" ]; then
    echo "$0: no host at $host (build the SorvantoManagerHost target)" >&2
    exit 1
fi
command -v xvfb-run >/dev/null 2>&1 || { echo "$0: xvfb-run is missing" >&2; exit 1; }
mkdir -p "$out"
for layout in grouped filtered updates uninstaller; do
    size=1116x720
    screen=1400x1000
    if [ "$layout" = uninstaller ]; then
        size=1116x1560
        screen=1400x1800
    fi
    LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 ${screen}x24" \
        "$host" -platform xcb --layout "$layout" --size "$size" --screenshot "$out/manager-$layout.png"
done
