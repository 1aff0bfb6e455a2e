#pragma once
// The system configuration strings that name per-user folders outside the home folder: the
// user's private cache folder and private temporary folder. This platform has no such names;
// the stand-in answers as the system does for a name it does not know (no value), and callers
// take that as "the system reports no folder".

#include <optional>
#include <string>

namespace sorvanto::platform::ConfigurationStrings {

enum class Name {
    userCacheFolder,      // the per-user cache folder ("C")
    userTemporaryFolder,  // the per-user temporary folder ("T")
};

// The raw value as the system gives it (bytes up to the first zero byte), or nothing when the
// system reports none.
std::optional<std::string> value(Name name);

}  // namespace sorvanto::platform::ConfigurationStrings
