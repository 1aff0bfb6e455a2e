#!/bin/sh
# Screenshots of the results manager on its demo results, one per layout, under a virtual X
# server with Mesa's software renderer:
#   ui/manager/host/screenshots.sh BUILD_DIR OUTPUT_DIR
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
for layout in grouped filtered updates; do
    LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1400x1000x24" \
        "$host" -platform xcb --layout "$layout" --screenshot "$out/manager-$layout.png"
done
