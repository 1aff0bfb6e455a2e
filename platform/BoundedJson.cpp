#include "platform/BoundedJson.h"

namespace sorvanto::platform::BoundedJson {

namespace {

// Counts the items of a text as the parser meets them and stops it at the first past a limit,
// building nothing. (A parser callback could stop the tree's parse itself, but the library then
// looks through the whole enclosing array after each object, which is quadratic in the events.)
class ItemCount final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit ItemCount(const Limits& limits) : limits_(limits) {}

    bool null() override { return item(); }
    bool boolean(bool) override { return item(); }
    bool number_integer(number_integer_t) override { return item(); }
    bool number_unsigned(number_unsigned_t) override { return item(); }
    bool number_float(number_float_t, const string_t&) override { return item(); }
    bool string(string_t&) override { return item(); }
    bool binary(binary_t&) override { return item(); }
    bool key(string_t&) override { return item(); }
    bool start_object(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool item() { return ++items_ <= limits_.items; }
    bool open() { return ++depth_ <= limits_.depth && item(); }
    bool close() {
        --depth_;
        return true;
    }

    Limits limits_;
    std::size_t items_ = 0;
    unsigned depth_ = 0;
};

}  // namespace

std::optional<nlohmann::json> parse(std::string_view text, const Limits& limits) {
    ItemCount count(limits);
    if (!nlohmann::json::sax_parse(text, &count)) return std::nullopt;
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

}  // namespace sorvanto::platform::BoundedJson
