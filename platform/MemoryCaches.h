#pragma once
// The kernel's caches of clean memory (page cache, dentries and inodes), which root may ask the
// system to drop. Dirty pages stay until they are written back.

#include <string>
#include <vector>

namespace sorvanto::platform::MemoryCaches {

// Whether this system offers the control and the tool that drops the caches.
bool canDrop();
// The same question asked of the tree at `root`, a folder standing for the system's root ("/"
// gives canDrop's answer).
bool canDropUnder(const std::string& root);

// The command, to run as root, that drops the clean caches.
std::vector<std::string> dropCommand();

// The command that writes dirty pages back first, so that a drop after it leaves less behind.
std::vector<std::string> writeBackCommand();

}  // namespace sorvanto::platform::MemoryCaches
