#include "platform/codesign/PropertyList.h"

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>

namespace sorvanto::platform::codesign {

namespace {
constexpr std::size_t maxPropertyListSize = 64u << 20;
}

std::optional<PropertyList> PropertyList::parse(ByteSpan bytes) {
    if (bytes.empty() || bytes.size() > maxPropertyListSize) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &root);
    if (!root) return std::nullopt;
    return PropertyList(root);
}

PropertyList::~PropertyList() {
    if (root_) plist_free(root_);
}

PropertyList::PropertyList(PropertyList&& other) noexcept : root_(other.root_) { other.root_ = nullptr; }

PropertyList& PropertyList::operator=(PropertyList&& other) noexcept {
    if (this != &other) {
        if (root_) plist_free(root_);
        root_ = other.root_;
        other.root_ = nullptr;
    }
    return *this;
}

bool PropertyList::isDictionary(plist_t node) { return node && plist_get_node_type(node) == PLIST_DICT; }

plist_t PropertyList::item(plist_t dictionary, const std::string& key) {
    if (!isDictionary(dictionary)) return nullptr;
    return plist_dict_get_item(dictionary, key.c_str());
}

std::optional<std::string> PropertyList::string(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    char* value = nullptr;
    plist_get_string_val(node, &value);
    if (!value) return std::nullopt;
    std::string out(value);
    std::free(value);
    return out;
}

std::optional<Bytes> PropertyList::data(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_DATA) return std::nullopt;
    char* value = nullptr;
    uint64_t length = 0;
    plist_get_data_val(node, &value, &length);
    Bytes out;
    if (value)
        out.assign(reinterpret_cast<const std::uint8_t*>(value), reinterpret_cast<const std::uint8_t*>(value) + length);
    std::free(value);
    return out;
}

std::optional<bool> PropertyList::boolean(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_BOOLEAN) return std::nullopt;
    uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return value != 0;
}

std::optional<std::int64_t> PropertyList::integer(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_UINT) return std::nullopt;
    uint64_t value = 0;
    plist_get_uint_val(node, &value);
    return static_cast<std::int64_t>(value);
}

std::optional<double> PropertyList::number(plist_t node) {
    if (!node) return std::nullopt;
    if (plist_get_node_type(node) == PLIST_REAL) {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    if (auto i = integer(node)) return static_cast<double>(*i);
    return std::nullopt;
}

std::vector<std::pair<std::string, plist_t>> PropertyList::entries(plist_t dictionary) {
    std::vector<std::pair<std::string, plist_t>> out;
    if (!isDictionary(dictionary)) return out;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dictionary, &it);
    if (!it) return out;
    while (true) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dictionary, it, &key, &value);
        if (!key) break;
        out.emplace_back(key, value);
        std::free(key);
        if (!value) break;
    }
    std::free(it);
    return out;
}

std::optional<std::vector<plist_t>> PropertyList::array(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_ARRAY) return std::nullopt;
    std::vector<plist_t> out;
    uint32_t n = plist_array_get_size(node);
    for (uint32_t i = 0; i < n; ++i) out.push_back(plist_array_get_item(node, i));
    return out;
}

}  // namespace sorvanto::platform::codesign
