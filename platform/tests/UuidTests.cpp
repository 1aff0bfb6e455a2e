#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/Uuid.h"

namespace Uuid = sorvanto::platform::Uuid;

TEST(Uuid, MakesDistinctVersion4IdentifiersInCanonicalForm) {
    std::set<std::string> seen;
    for (int i = 0; i < 5000; ++i) {
        std::string id = Uuid::make();
        ASSERT_TRUE(Uuid::isValid(id)) << id;
        ASSERT_EQ(id[14], '4') << id;
        ASSERT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 5000u);
}

TEST(Uuid, FormatsBytesInOrderWithoutTouchingThem) {
    std::array<std::uint8_t, 16> bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                       0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(Uuid::fromBytes(bytes), "00112233-4455-6677-8899-AABBCCDDEEFF");
}

TEST(Uuid, AcceptsOnlyTheCanonicalUpperCaseForm) {
    struct Case {
        const char* text;
        bool valid;
    };
    // clang-format off
    const Case cases[] = {
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", true},
        {"00000000-0000-0000-0000-000000000000", true},  // any version
        {"e621e1f8-c36c-495a-93fc-0c247a3e6e5f", false},  // lower case
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5f", false},
        {"E621E1F8C36C495A93FC0C247A3E6E5F", false},      // no hyphens
        {"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}", false},
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5", false},    // short
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F0", false},  // long
        {"E621E1F-8C36C-495A-93FC-0C247A3E6E5F", false},   // hyphen misplaced
        {"G621E1F8-C36C-495A-93FC-0C247A3E6E5F", false},
        {" E621E1F8-C36C-495A-93FC-0C247A3E6E5", false},
        {"", false},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(Uuid::isValid(c.text), c.valid) << c.text;
}
