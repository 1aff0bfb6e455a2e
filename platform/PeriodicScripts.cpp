#include "platform/PeriodicScripts.h"

#include <sys/stat.h>

#include "platform/SystemTools.h"

namespace sorvanto::platform::PeriodicScripts {

namespace {

constexpr const char* kRunParts = "/usr/bin/run-parts";
constexpr const char* kFolders[] = {"/etc/cron.daily", "/etc/cron.weekly", "/etc/cron.monthly"};

}  // namespace

bool installed() {
    struct stat info {};
    if (::stat(kRunParts, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    for (const char* folder : kFolders) {
        if (::stat(folder, &info) == 0 && S_ISDIR(info.st_mode)) return true;
    }
    return false;
}

std::vector<std::string> runCommand() {
    // The folders are positional parameters of a fixed script, never part of its text; a folder
    // that does not exist is passed over.
    std::vector<std::string> command{
        SystemTools::shell(), "-c",
        std::string("s=0; for d do [ -d \"$d\" ] || continue; ") + kRunParts + " -- \"$d\" || s=1; done; exit $s",
        "--"};
    for (const char* folder : kFolders) command.emplace_back(folder);
    return command;
}

}  // namespace sorvanto::platform::PeriodicScripts
