#pragma once
// A decoded JSON value of any shape, for the parts of the cask catalogue whose shape varies from
// cask to cask (artifacts, requirements, containers).

#include <cstddef>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace sorvanto {

struct JSONValue {
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue>;
    struct Null {
        bool operator==(const Null&) const = default;
    };

    // Cases in declaration order: string, number, bool, array, object, null.
    std::variant<std::string, double, bool, Array, Object, Null> value = Null{};

    JSONValue() = default;
    JSONValue(std::string text) : value(std::move(text)) {}
    JSONValue(const char* text) : value(std::string(text)) {}
    JSONValue(double number) : value(number) {}
    JSONValue(bool flag) : value(flag) {}
    JSONValue(Array array) : value(std::move(array)) {}
    JSONValue(Object object) : value(std::move(object)) {}
    JSONValue(Null) {}

    const std::string* string() const { return std::get_if<std::string>(&value); }
    const Array* array() const { return std::get_if<Array>(&value); }
    const Object* object() const { return std::get_if<Object>(&value); }
    bool isNull() const { return std::holds_alternative<Null>(value); }

    // The member of an object, or null when this is no object or has no such member.
    const JSONValue* member(const std::string& name) const;

    // Every text inside: a string itself, the texts of an array's elements in order, the texts
    // of an object's member values (member names are not texts here); none for the rest.
    std::vector<std::string> strings() const;

    // Same case, equal payloads; numbers by numeric equality, objects as maps.
    bool operator==(const JSONValue& other) const { return value == other.value; }
};

}  // namespace sorvanto
