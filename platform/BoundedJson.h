#pragma once
// Parses a JSON record of the application's own (the activity record, the startup recovery
// journal) only when its tree stays within a bound. Any process of the user can write those
// files, and a file of empty objects or arrays costs some forty times its size once parsed: the
// items are counted in a first pass that builds nothing, and a text past a limit is never built.

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sorvanto::platform::BoundedJson {

struct Limits {
    // Items of the tree: every object, array, key and scalar.
    std::size_t items = 0;
    // Objects and arrays within each other, the top one at depth 1.
    unsigned depth = 0;
};

// The parsed text, or nothing when it is not JSON or passes a limit.
std::optional<nlohmann::json> parse(std::string_view text, const Limits& limits);

}  // namespace sorvanto::platform::BoundedJson
