// Fuzz target: one input is read as an update feed (RSS with the update extensions), as the
// description text of one of its items and as one of its dates. Nothing in it may crash the
// readers; a release they choose keeps the promises its users rely on.

#include "modules/applications/updates/AppcastFeed.h"
#include "modules/applications/updates/AppUpdateSources.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sorvanto;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const char* architecture : {"arm64", "x86_64"}) {
        if (auto release = AppUpdateSources::parseAppcastFeed(text, std::string("14.4.1"), architecture)) {
            require(!release->version.empty());
            require(AppUpdateSources::secureURL(release->downloadURL).has_value());
        }
    }
    if (auto notes = AppcastParser::plainText(text)) require(!notes->empty());
    (void)AppcastParser::rfc822(text);
    return 0;
}
