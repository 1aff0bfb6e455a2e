// Fuzz target: the texts the threat checks read commands from. The first byte chooses the
// reader: a whole crontab (its entries and the program each runs), or one command line of a
// launch job or scheduled task (its words, program name and the payload behind a shell,
// interpreter or launcher). Nothing in the input may crash them.

#include "modules/protection/collectors/ThreatCommandLine.h"
#include "modules/protection/collectors/ThreatCron.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

const std::string home = "/home/tester";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sorvanto;
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        for (const auto& entry : ThreatCron::parse(text)) {
            require(!entry.schedule.empty() && !entry.command.empty());
            require(text.find(entry.line) != std::string_view::npos);
            (void)ThreatCron::executable(entry.command, home);
            require(threatDigest(entry.line).size() == 64);
        }
    } else {
        const auto words = ThreatCommandLine::tokens(text);
        for (const auto& word : words) require(!word.empty());
        (void)ThreatCommandLine::payload(words, home);
        (void)ThreatCommandLine::name(text);
        (void)ThreatCommandLine::expand(std::string(text), home);
    }
    return 0;
}
