/*
 * Tells whether the systemd-resolved cache can be flushed and supplies the command, without
 * running it.
 */
#include "platform/NameResolver.h"

#include <sys/stat.h>

#include "platform/DBus.h"

namespace sorvanto::platform::NameResolver {

namespace {
constexpr const char* kTool = "/usr/bin/resolvectl";
}  // namespace

bool runs() { return DBus::hasOwner(DBus::Bus::system, "org.freedesktop.resolve1"); }

bool canFlush() {
    struct stat info {};
    // The bus is asked only once the tool is found.
    return ::lstat(kTool, &info) == 0 && runs();
}

std::vector<std::string> flushCommand() { return {kTool, "flush-caches"}; }

}  // namespace sorvanto::platform::NameResolver
