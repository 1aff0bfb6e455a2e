#include "platform/SystemTools.h"

// The paths are those of a Debian system (coreutils, procps, perl-base, cron, sqlite3); with the
// merged /usr, /bin and /usr/bin hold the same files, and each tool keeps the path scripts have always named.

namespace sorvanto::platform::SystemTools {

const std::string& shell() {
    static const std::string path = "/bin/sh";
    return path;
}

const std::string& env() {
    static const std::string path = "/usr/bin/env";
    return path;
}

const std::string& move() {
    static const std::string path = "/bin/mv";
    return path;
}

const std::string& copy() {
    static const std::string path = "/bin/cp";
    return path;
}

const std::string& remove() {
    static const std::string path = "/bin/rm";
    return path;
}

const std::string& makeFolder() {
    static const std::string path = "/bin/mkdir";
    return path;
}

const std::string& makeTemporary() {
    static const std::string path = "/usr/bin/mktemp";
    return path;
}

const std::string& changeMode() {
    static const std::string path = "/bin/chmod";
    return path;
}

const std::string& changeOwner() {
    static const std::string path = "/bin/chown";
    return path;
}

const std::string& concatenate() {
    static const std::string path = "/bin/cat";
    return path;
}

const std::string& fileStatus() {
    static const std::string path = "/usr/bin/stat";
    return path;
}

const std::string& workingFolder() {
    static const std::string path = "/bin/pwd";
    return path;
}

const std::string& streamEditor() {
    static const std::string path = "/usr/bin/sed";
    return path;
}

const std::string& head() {
    static const std::string path = "/usr/bin/head";
    return path;
}

const std::string& sha256sum() {
    static const std::string path = "/usr/bin/sha256sum";
    return path;
}

const std::string& perl() {
    static const std::string path = "/usr/bin/perl";
    return path;
}

const std::string& kill() {
    static const std::string path = "/bin/kill";
    return path;
}

const std::string& sleep() {
    static const std::string path = "/bin/sleep";
    return path;
}

const std::string& processStatus() {
    static const std::string path = "/bin/ps";
    return path;
}

const std::string& userId() {
    static const std::string path = "/usr/bin/id";
    return path;
}

const std::string& crontab() {
    static const std::string path = "/usr/bin/crontab";
    return path;
}

const std::string& cronFolder() {
    static const std::string path = "/etc/cron.d";
    return path;
}

const std::string& sqlite() {
    static const std::string path = "/usr/bin/sqlite3";
    return path;
}

const std::string& searchPath() {
    static const std::string path = "/usr/bin:/bin";
    return path;
}

}  // namespace sorvanto::platform::SystemTools
