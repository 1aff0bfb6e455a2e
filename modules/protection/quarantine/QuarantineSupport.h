#pragma once
// Small pieces the quarantine and the setting threats share: SHA-256 text digests, strict
// base64, UUID parsing in any letter case, folder listings, link targets, the exclusive rename,
// flushing a folder, the crash points of the store and the date text of listed items.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Dates.h"

namespace sorvanto::ThreatQuarantine {

struct Runtime;

// A streaming SHA-256.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view bytes);
    // 64 lower-case hexadecimal digits.
    std::string hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string sha256Hex(std::string_view bytes);

// Standard base64 with padding and no line breaks; decoding refuses anything else.
std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

// 8-4-4-4-12 hexadecimal digits with hyphens, either letter case.
bool parsesAsUuid(std::string_view text);

// The names in a folder without "." and ".."; throws std::system_error when it cannot be listed.
std::vector<std::string> listNames(const std::string& folder);
// A link's target; throws std::system_error.
std::string readLink(const std::string& path);

// renameat2 with RENAME_NOREPLACE, both paths relative to the working folder: 0 or errno.
int renameNoReplace(const std::string& from, const std::string& to);

// fsync of a folder through the runtime; false when it cannot be opened or flushed.
bool syncFolder(const std::string& folder, const Runtime& runtime);

// Reports a crash point to the runtime's hook, when there is one.
void crash(const Runtime& runtime, std::string_view point);

// The date in the user's locale as an abbreviated date with a short time.
std::string abbreviatedDateTime(Date date);

// The revision of the item at `path` (its tree measured to the store's entry limit), which the
// stored record compares with before anything is moved.
std::string measured(const std::string& path);

}  // namespace sorvanto::ThreatQuarantine
