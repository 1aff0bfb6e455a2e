#pragma once
// How well a feed's processor requirement fits this machine, used to choose between releases.

#include <optional>
#include <string>
#include <string_view>

namespace sorvanto::AppUpdateCompatibility {

// The fit of `requirement` for `architecture` ("arm64" or "x86_64"):
//   0 unfit, 1 unconstrained (none, or only white space), 2 universal, 3 exactly this one.
// The requirement is lower-cased and split on ",", " " and ";" (empty pieces dropped, pieces not
// trimmed further); the set of pieces must be exactly {architecture} for 3, and exactly
// {"universal"}, {"universal2"} or {"arm64", "x86_64"} for 2. Any other set is unfit.
int preference(const std::optional<std::string>& requirement, std::string_view architecture);

}  // namespace sorvanto::AppUpdateCompatibility
