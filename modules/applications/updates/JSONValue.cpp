/*
 * Reads decoded JSON without copying for a single lookup: member returns a pointer into the value
 * itself, valid while that value is unchanged, and strings walks the tree depth first.
 */
#include "modules/applications/updates/JSONValue.h"

namespace sorvanto {

namespace {

void collectStrings(const JSONValue& value, std::vector<std::string>& into) {
    if (const auto* text = value.string()) {
        into.push_back(*text);
    } else if (const auto* array = value.array()) {
        for (const auto& element : *array) collectStrings(element, into);
    } else if (const auto* object = value.object()) {
        // Map order is by name, so {"b": "x", "a": "y"} yields y, then x.
        for (const auto& [name, member] : *object) collectStrings(member, into);
    }
}

}  // namespace

const JSONValue* JSONValue::member(const std::string& name) const {
    const auto* members = object();
    if (!members) return nullptr;
    auto found = members->find(name);
    return found == members->end() ? nullptr : &found->second;
}

std::vector<std::string> JSONValue::strings() const {
    std::vector<std::string> texts;
    collectStrings(*this, texts);
    return texts;
}

}  // namespace sorvanto
