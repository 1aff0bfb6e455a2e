#pragma once
// The kind of a file or folder of an application, derived from where it lies. The kinds of
// login items and plug-ins are never derived here: the code that finds such files by their
// role assigns them.

#include <string>

#include "model/records/AppFileKind.h"

namespace sorvanto {

// First rule that applies: a path ending in ".app" (case-sensitive) is binaries; an entry of the
// running user's per-user cache or temporary folder (its parent, normalised, equal to one of
// them) is caches or temporaryFiles; otherwise the parent folder's name decides, and any name
// not in the table gives supportingFiles.
AppFileKind appFileKindOfPath(const std::string& path);

}  // namespace sorvanto
