// Fuzz target: one input is read as a threat-signature resource. Nothing in it may crash the
// reader or its pattern compiler; what it accepts must keep the promises the engine and the
// collectors rely on, and lookups over it must answer.

#include "modules/protection/engine/ThreatRuleSet.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

bool isLowerHex(const std::string& text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using sorvanto::ThreatRuleSet;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto set = ThreatRuleSet::parse(text);
    if (!set) return 0;
    require(set->families.size() == set->compiledFamilies.size());
    for (const auto& rule : set->hashes) {
        require(rule.sha256.size() == 64 && isLowerHex(rule.sha256));
        require(rule.size >= 1);
        require(set->hashRule(rule.sha256, rule.size).has_value());
    }
    for (const auto& team : set->trustedTeams) require(ThreatRuleSet::isTeamID(team.teamID));
    for (const auto& compiled : set->compiledFamilies) {
        require(compiled.bundles && compiled.labels && compiled.paths);
        for (const auto& id : compiled.family.extensionIDs.value_or(std::vector<std::string>{})) {
            require(set->family(id).has_value());
        }
    }
    // Lookups with texts from the input itself.
    const std::string probe(text.substr(0, 256));
    (void)set->family(probe, probe, probe, true);
    (void)set->family(probe, probe, probe, false);
    for (const auto& rule : set->commandRules) (void)rule.patterns->matches(probe);
    for (const auto& rule : set->homepageRules) (void)rule.domains->matches(probe);
    return 0;
}
