#pragma once
// AppImages: self-mounting programs. A type-2 AppImage is an ELF runtime followed by a file
// system image ("AI" and 2 at byte 8 of the ELF header mark it); started, its runtime mounts the
// image with FUSE at a private folder named ".mount_…" in the temporary folder and runs the
// program inside. The program's executable then lies in that mount, while the AppImage file
// itself is the runtime's executable (the process serving the mount), and the mount's file
// system is named after it ("fuse.<file name>").

#include <optional>
#include <string>
#include <vector>

#include "platform/MountTable.h"

namespace sorvanto::platform::AppImages {

// Whether `path` is a regular file (not reached through a final link) that is a type-2 AppImage.
bool isAppImage(const std::string& path);

// The AppImage file whose mounted image holds `path`: `path` lies below a FUSE mount whose mount
// point is named ".mount_…", and exactly one file among `executables` (those of the running
// processes) is an AppImage named as that mount's file system. Nothing otherwise, also when two
// different files could be it.
std::optional<std::string> imageHolding(const std::string& path, const std::vector<Mount>& mounts,
                                        const std::vector<std::string>& executables);

}  // namespace sorvanto::platform::AppImages
