#include "platform/MemoryCaches.h"

#include <sys/stat.h>

namespace sorvanto::platform::MemoryCaches {

namespace {

constexpr const char* kControl = "/proc/sys/vm/drop_caches";
constexpr const char* kTool = "/usr/sbin/sysctl";
constexpr const char* kWriteBack = "/usr/bin/sync";

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

bool canDrop() { return canDropUnder("/"); }

bool canDropUnder(const std::string& root) {
    std::string base = root;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return exists(base + kControl) && exists(base + kTool);
}

std::vector<std::string> dropCommand() { return {kTool, "-q", "-w", "vm.drop_caches=3"}; }

std::vector<std::string> writeBackCommand() { return {kWriteBack}; }

}  // namespace sorvanto::platform::MemoryCaches
