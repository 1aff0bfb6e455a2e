#pragma once
// A parsed property list (XML or binary, through libplist) owned by one object, and typed
// reads of its nodes where a wrong type reads as absent.

#include "platform/codesign/Digest.h"

#include <optional>
#include <string>
#include <vector>

typedef void* plist_t;

namespace sorvanto::platform::codesign {

class PropertyList {
public:
    static std::optional<PropertyList> parse(ByteSpan bytes);
    ~PropertyList();
    PropertyList(PropertyList&& other) noexcept;
    PropertyList& operator=(PropertyList&& other) noexcept;
    PropertyList(const PropertyList&) = delete;
    PropertyList& operator=(const PropertyList&) = delete;

    plist_t root() const { return root_; }

    static bool isDictionary(plist_t node);
    static plist_t item(plist_t dictionary, const std::string& key);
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
