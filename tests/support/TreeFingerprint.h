#pragma once
// Everything about a tree that a removal could change, read without following links, so that a
// test can prove that nothing outside a selection changed: per entry its type and permissions,
// and a file's size and contents or a link's target. Keys are paths relative to the root ("" for
// the root itself). Folder sizes are left out (some file systems shrink a folder as its entries
// go), and so are link counts (removing a hard link elsewhere changes them by design).

#include <map>
#include <set>
#include <string>

namespace sorvanto::testsupport {

// Entries at or below an absolute path in `excluded` are left out.
std::map<std::string, std::string> treeFingerprint(const std::string& root, const std::set<std::string>& excluded = {});

// Whether anything (a link too, even a dangling one) is at the path.
bool entryExists(const std::string& path);

// A file's whole contents; empty when it cannot be read.
std::string fileContents(const std::string& path);

}  // namespace sorvanto::testsupport
