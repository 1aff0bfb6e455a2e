#pragma once
// A parsed property list (XML or binary, through libplist) owned by one object, and typed
// reads of its nodes where a wrong type reads as absent.
//
// Every property list the application reads goes through this class: libplist aborts the process
// (an assertion kept in the distribution's build) when a string or dictionary key it hands out
// holds a NUL character, which a binary list can carry in a UTF-16 string. parse() refuses such a
// list before libplist builds it, and string() reads the node's bytes with their length. It also
// refuses a list that would expand past its limits once libplist copies every shared reference,
// or that nests deeper than libplist can build (PropertyListShape.h).

#include "platform/codesign/Digest.h"
#include "platform/codesign/PropertyListShape.h"

#include <optional>
#include <string>
#include <vector>

typedef void* plist_t;

namespace sorvanto::platform::codesign {

class PropertyList {
public:
    // The list, within the limits of a list of its size (PropertyListLimits::forSize).
    static std::optional<PropertyList> parse(ByteSpan bytes);
    static std::optional<PropertyList> parse(ByteSpan bytes, const PropertyListLimits& limits);
    // False for a binary property list whose tables do not hold together or that holds a UTF-16
    // string with U+0000 (as a value or a key); true for anything else, which libplist either
    // refuses or builds with strings it can hand out whole.
    static bool stringsReadable(ByteSpan bytes);
    ~PropertyList();
    PropertyList(PropertyList&& other) noexcept;
    PropertyList& operator=(PropertyList&& other) noexcept;
    PropertyList(const PropertyList&) = delete;
    PropertyList& operator=(const PropertyList&) = delete;

    plist_t root() const { return root_; }

    static bool isDictionary(plist_t node);
    static plist_t item(plist_t dictionary, const std::string& key);
    // A string node's text; absent for another type and for text holding a NUL character.
    static std::optional<std::string> string(plist_t node);
    static std::optional<Bytes> data(plist_t node);
    static std::optional<bool> boolean(plist_t node);
    static std::optional<std::int64_t> integer(plist_t node);
    // An integer or real number as a double.
    static std::optional<double> number(plist_t node);
    // The entries of a dictionary in the order libplist yields them.
    static std::vector<std::pair<std::string, plist_t>> entries(plist_t dictionary);
    // The elements of an array; nothing when the node is not an array.
    static std::optional<std::vector<plist_t>> array(plist_t node);

private:
    explicit PropertyList(plist_t root) : root_(root) {}
    plist_t root_ = nullptr;
};

}  // namespace sorvanto::platform::codesign
