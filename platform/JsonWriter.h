#pragma once
// The one JSON writer for every place whose bytes are pinned (signed requests, journals,
// records compared byte for byte). Output follows the system JSON serializer's conventions:
//  - object keys in byte order of their UTF-8 text (nlohmann::json keeps objects in a sorted
//    map, so keys are always sorted; there is no unsorted mode);
//  - integers as integers; floating-point numbers in the shortest form that reads back to the
//    same double, without a trailing ".0" (3.0 is "3", 0.1 is "0.1", 1e+16 for large ones);
//  - strings as UTF-8, escaping only '"', '\\', control characters (\b \f \n \r \t, others
//    \u00xx) and, when asked, '/' as "\/";
//  - pretty printing with two-space indents, "key" : value, one element per line, and empty
//    containers as {} and [].

#include <string>

#include <nlohmann/json.hpp>

namespace sorvanto::platform::JsonWriter {

struct Options {
    bool prettyPrinted = false;
    bool escapeSlashes = false;  // write "/" as "\/"
};

// Throws std::invalid_argument for a NaN or infinite number, a string or key that is not
// valid UTF-8, and binary or discarded values, none of which JSON can hold.
std::string write(const nlohmann::json& value, const Options& options = {});

}  // namespace sorvanto::platform::JsonWriter
