#pragma once
// Small shared pieces of the Cleanup scanners: the home-relative display path, the process's
// own home folder and the no-follow status reads they all make.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/Dates.h"

namespace sorvanto::CleanupSupport {

// The process's own home folder ("" when it has none).
std::string processHome();
// True when `home`, fully resolved, is the process's own home folder, fully resolved.
bool isOwnHome(const std::string& home);
// The path with a leading `home` text replaced by "~" (a plain prefix test), else unchanged.
std::string displayPath(const std::string& path, const std::string& home);
// The last path component.
std::string lastComponent(const std::string& path);
std::string lowercased(std::string text);
// The path's own status (a link not followed).
std::optional<struct stat> linkStatus(const std::string& path);
// The path's file flags in the Mac bit layout (0 when they cannot be read).
std::uint32_t flags(const std::string& path);
// The text with its "%1" replaced by the count.
std::string withCount(std::string text, std::int64_t count);
// Whole seconds of a status time.
Date wholeSeconds(std::int64_t seconds);
// The date in the current locale's abbreviated date style and short time style ("May 9, 2024,
// 3:41 PM" in English).
std::string dateTimeText(Date date);
// The short login name of the process's real user ("" when the user database has none).
std::string loginName();
// Whether the text is a UUID as the system parses one: 36 characters, hyphens after the 8th,
// 12th, 16th and 20th hexadecimal digit, digits in either letter case.
bool isUuidText(const std::string& text);
// A date read from a property-list date node (seconds since the reference date), or nothing
// when the node is absent or holds another type.
std::optional<Date> propertyListDate(void* node);

}  // namespace sorvanto::CleanupSupport

namespace sorvanto::CleanupSupport {

// Whether the user may write a path, and whether the user may delete it (write access to its
// folder, with the sticky-bit owner rule). Live: access(2) and the folder's status. Tests that
// run as root put a probe in place for the lifetime of a WriteAccessScope. Where root may act by
// name is not the user's to answer: platform::RootOnlyFolders decides it for every account.
struct WriteAccess {
    std::function<bool(const std::string&)> isWritable;
    std::function<bool(const std::string&)> isDeletable;
    static WriteAccess live();
    static WriteAccess current();
};

class WriteAccessScope {
public:
    explicit WriteAccessScope(WriteAccess access);
    ~WriteAccessScope();
    WriteAccessScope(const WriteAccessScope&) = delete;
    WriteAccessScope& operator=(const WriteAccessScope&) = delete;

private:
    WriteAccess previous_;
};

}  // namespace sorvanto::CleanupSupport
