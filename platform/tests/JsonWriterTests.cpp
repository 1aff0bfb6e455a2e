#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/JsonWriter.h"

namespace JsonWriter = sorvanto::platform::JsonWriter;
using nlohmann::json;

namespace {
std::string compact(const json& value) { return JsonWriter::write(value); }
std::string pretty(const json& value) { return JsonWriter::write(value, {.prettyPrinted = true}); }
}  // namespace

TEST(JsonWriter, EscapesStringsAsTheSystemSerializerDoes) {
    struct Case {
        std::string text;
        const char* plain;
        const char* slashesEscaped;
    };
    const Case cases[] = {
        {"/Library/Caches", R"("/Library/Caches")", R"("\/Library\/Caches")"},
        {"say \"hi\"", R"("say \"hi\"")", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")", R"("back\\slash")"},
        {"a\nb\tc\rd\be\ff", R"("a\nb\tc\rd\be\ff")", R"("a\nb\tc\rd\be\ff")"},
        {std::string("nul\0x\x01\x1f", 7), R"("nul\u0000x\u0001\u001f")", R"("nul\u0000x\u0001\u001f")"},
        {"\x7f", "\"\x7f\"", "\"\x7f\""},
        {"Café – 日本 😀 \u2028", "\"Café – 日本 😀 \u2028\"", "\"Café – 日本 😀 \u2028\""},
        {"", R"("")", R"("")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compact(c.text), c.plain) << c.text;
        EXPECT_EQ(JsonWriter::write(c.text, {.escapeSlashes = true}), c.slashesEscaped) << c.text;
    }
    // Keys are escaped like any other string.
    EXPECT_EQ(JsonWriter::write(json{{"a/b\"", 1}}, {.escapeSlashes = true}), R"({"a\/b\"":1})");
}

TEST(JsonWriter, RejectsWhatJsonCannotHold) {
    const std::string invalidUtf8[] = {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "abc\xe2\x82"};
    for (const auto& text : invalidUtf8) {
        EXPECT_THROW(compact(text), std::invalid_argument);
        EXPECT_THROW(compact(json{{text, 1}}), std::invalid_argument);
    }
    EXPECT_THROW(compact(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
    EXPECT_THROW(compact(json::array({1, std::numeric_limits<double>::infinity()})), std::invalid_argument);
    EXPECT_THROW(compact(json::binary({1, 2})), std::invalid_argument);
}

TEST(JsonWriter, WritesNumbersShortestAndIntegersAsIntegers) {
    struct Case {
        json value;
        const char* text;
    };
    const Case cases[] = {
        {3.0, "3"},
        {-2.0, "-2"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.5, "1.5"},
        {123456.789, "123456.789"},
        {1e15, "1000000000000000"},
        {1e21, "1e+21"},
        {1e-7, "1e-07"},
        {0.0, "0"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
        {42, "42"},
        {-7, "-7"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {true, "true"},
        {false, "false"},
        {nullptr, "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(compact(c.value), c.text) << c.value.dump();
    // Every double reads back to itself.
    for (double d : {0.1, 1.0 / 3.0, 2.5e-300, 9007199254740993.0, 6.02214076e23})
        EXPECT_EQ(json::parse(compact(d)).get<double>(), d);
}

TEST(JsonWriter, SortsKeysByTheirUtf8Bytes) {
    json object = {{"b", 1}, {"a", 2}, {"B", 3}, {"é", 4}, {"z", 5}, {"aa", 6}, {"a.b", 7}};
    EXPECT_EQ(compact(object), R"({"B":3,"a":2,"a.b":7,"aa":6,"b":1,"z":5,"é":4})");
}

TEST(JsonWriter, CompactHasNoWhitespace) {
    json value = {{"list", {1, "two", nullptr, json::object(), json::array()}}, {"nested", {{"k", false}}}};
    EXPECT_EQ(compact(value), R"({"list":[1,"two",null,{},[]],"nested":{"k":false}})");
}

TEST(JsonWriter, PrettyPrintsInTheSystemStyle) {
    json value = {
        {"name", "Sorvanto"},
        {"items", {1, 2.5, json::array(), json::object(), {{"path", "/tmp"}}}},
        {"empty", json::object()},
        {"flags", {{"dryRun", true}}},
    };
    const char* expected =
        "{\n"
        "  \"empty\" : {},\n"
        "  \"flags\" : {\n"
        "    \"dryRun\" : true\n"
        "  },\n"
        "  \"items\" : [\n"
        "    1,\n"
        "    2.5,\n"
        "    [],\n"
        "    {},\n"
        "    {\n"
        "      \"path\" : \"\\/tmp\"\n"
        "    }\n"
        "  ],\n"
        "  \"name\" : \"Sorvanto\"\n"
        "}";
    EXPECT_EQ(JsonWriter::write(value, {.prettyPrinted = true, .escapeSlashes = true}), expected);
    EXPECT_EQ(pretty(json::object()), "{}");
    EXPECT_EQ(pretty(json::array()), "[]");
    EXPECT_EQ(pretty(json::array({"a"})), "[\n  \"a\"\n]");
    EXPECT_EQ(pretty("scalar"), "\"scalar\"");
}

TEST(JsonWriter, OutputParsesBackToTheSameValue) {
    json value = {
        {"text", "line\nbreak \"q\" \\ / \x01 ü"}, {"numbers", {0, -1, 0.25, 1e100}}, {"deep", {{"a", {{"b", {}}}}}}};
    for (bool prettyPrinted : {false, true})
        for (bool escapeSlashes : {false, true})
            EXPECT_EQ(json::parse(JsonWriter::write(value, {prettyPrinted, escapeSlashes})), value);
}
