#include "platform/MemoryCaches.h"

#include <sys/stat.h>

namespace sorvanto::platform::MemoryCaches {

namespace {

constexpr const char* kControl = "/proc/sys/vm/drop_caches";
constexpr const char* kTool = "/usr/sbin/sysctl";
constexpr const char* kWriteBack = "/usr/bin/sync";

bool exists(const char* path) {
    struct stat info {};
    return ::lstat(path, &info) == 0;
}

}  // namespace

bool canDrop() { return exists(kControl) && exists(kTool); }

std::vector<std::string> dropCommand() { return {kTool, "-q", "-w", "vm.drop_caches=3"}; }

std::vector<std::string> writeBackCommand() { return {kWriteBack}; }

}  // namespace sorvanto::platform::MemoryCaches
