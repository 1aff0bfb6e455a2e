#pragma once
// The system's name resolver (systemd-resolved) and its cache of answers, which root may flush.

#include <string>
#include <vector>

namespace sorvanto::platform::NameResolver {

// Whether the resolver owns its name on the system bus right now; false without a bus.
bool runs();

// Whether the cache can be flushed here: the resolver runs and its tool is installed.
bool canFlush();

// The command, to run as root, that flushes the resolver's cache.
std::vector<std::string> flushCommand();

}  // namespace sorvanto::platform::NameResolver
