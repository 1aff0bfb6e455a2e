#pragma once
// AppImages: self-mounting programs. A type-2 AppImage is an ELF runtime followed by a file
// system image ("AI" and 2 at byte 8 of the ELF header mark it); started, its runtime mounts the
// image with FUSE at a private folder named ".mount_…" in the temporary folder and runs the
// program inside. The program's executable then lies in that mount, while the AppImage file
// itself is the runtime's executable (the process serving the mount), and the mount's file
// system is named after it ("fuse.<file name>").

#include <optional>
#include <string>
#include <utility>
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

// The application name in the desktop id an AppImage integration gives the entry it writes:
// "appimagekit_<hash>-<name>" (or "appimagekit-<name>"); nothing for any other id.
std::optional<std::string> integratedEntryName(const std::string& desktopID);

// The executable of a process as the file it is: the kernel's " (deleted)" mark, given to the
// executable of a process whose file was removed or replaced while it runs, is dropped.
std::string withoutDeletedMark(const std::string& executable);

// Whether a process with this executable, running from the AppImage file `image`, is that
// image's runtime (the process serving its mount): its executable is the image file itself,
// replaced or not since it started. The one answer to that question for every caller.
bool isRuntime(const std::string& executable, const std::string& image);

// Whether the table holds a mount an AppImage's runtime makes (a folder named ".mount_…").
bool anyMounted(const std::vector<Mount>& mounts);

// The running AppImages as one listing of processes shows them. A running AppImage is its
// program (and whatever else runs from its mount) together with the runtime that serves the
// mount, whose executable is the image file: each of these processes runs "from" the image.
// Built once per listing, so that every question about one listing answers alike.
class Running {
public:
    Running() = default;
    // `executables`: those of the listed processes, as the kernel gives them (a " (deleted)"
    // mark is dropped). Each AppImage mount is tied to its image as imageHolding ties it.
    static Running of(const std::vector<Mount>& mounts, const std::vector<std::string>& executables);

    // The AppImage file the executable runs from: the image whose mount holds it, or the
    // executable itself when it is an image that serves a mount. Nothing otherwise.
    std::optional<std::string> imageOf(const std::string& executable) const;
    // The image whose mount holds the executable (a program run from an AppImage).
    std::optional<std::string> imageHolding(const std::string& executable) const;
    // Whether the executable is an image that serves a mount from which a listed process runs:
    // the runtime of a running program, which ends once that program has ended.
    bool servesRunningProgram(const std::string& executable) const;

private:
    std::vector<std::pair<std::string, std::string>> mounts_;  // mount point, image
    std::vector<std::string> busyImages_;                      // images a listed process runs from
};

}  // namespace sorvanto::platform::AppImages
