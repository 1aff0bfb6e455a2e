#include "helperd/HelperSnapshots.h"

#include <sys/stat.h>

#include "platform/CodeIdentity.h"
#include "platform/CommandRunner.h"

namespace sorvanto::HelperDaemon::HelperSnapshots {

namespace {

using platform::LocalSnapshots::Tool;

bool runnable(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) &&
           platform::CodeIdentity::isTrustedPath(path);
}

}  // namespace

Lister at(std::string snapper, std::string timeshift) {
    return [snapper = std::move(snapper), timeshift = std::move(timeshift)] {
        namespace LocalSnapshots = platform::LocalSnapshots;
        std::vector<Tool> tools;
        if (runnable(snapper)) tools.push_back(Tool::snapper);
        if (runnable(timeshift)) tools.push_back(Tool::timeshift);
        // The listing names each tool by its fixed path; this daemon runs the program it checked.
        const auto runner = [&](const std::string& program, const std::vector<std::string>& arguments, double limit) {
            const std::string& checked = program == LocalSnapshots::program(Tool::snapper) ? snapper : timeshift;
            return CommandRunner::run(checked, arguments, limit);
        };
        return LocalSnapshots::list(tools, runner, true);
    };
}

}  // namespace sorvanto::HelperDaemon::HelperSnapshots
