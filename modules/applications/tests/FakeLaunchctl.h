#pragma once
// A service manager tool for tests: a shell script over files in its own folder.

namespace sorvanto::testsupport {

// A launchd that knows one job. Files in the script's folder:
//   calls           one line per call, its arguments joined by spaces
//   domain-status   the status of "print DOMAIN" (0 when absent)
//   job             the job's print output; without it the job is not loaded (113)
//   statuses        statuses of the next job prints, one a line, taken before the job file
//   unloads         present: bootout unloads the job
//   bootout-status  the status of bootout (0 when absent)
inline constexpr const char* kFakeLaunchctl = R"SH(#!/bin/sh
here=${0%/*}
printf '%s\n' "$*" >>"$here/calls"
case "$1" in
print)
    case "$2" in
    gui/*/*|system/*)
        if [ -s "$here/statuses" ]; then
            status=$(/usr/bin/head -n 1 "$here/statuses")
            /usr/bin/sed -i 1d "$here/statuses"
            [ "$status" -eq 0 ] && [ -f "$here/job" ] && cat "$here/job"
            exit "$status"
        fi
        [ -f "$here/job" ] || exit 113
        cat "$here/job"
        exit 0 ;;
    *) [ -f "$here/domain-status" ] && exit "$(cat "$here/domain-status")"
       exit 0 ;;
    esac ;;
bootout)
    [ -f "$here/unloads" ] && rm -f "$here/job"
    [ -f "$here/bootout-status" ] && exit "$(cat "$here/bootout-status")"
    exit 0 ;;
esac
exit 64
)SH";

}  // namespace sorvanto::testsupport
