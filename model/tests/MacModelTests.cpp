/*
 * Checks how a machine's display name and device family are derived from two small text files. A
 * fixture points a MacModel::Runtime at files in a new temporary folder, so a test decides what
 * each one holds or that it is missing, and then calls MacModel with that Runtime. The names that
 * come back go on to MacModel::familyOf, which is also tested alone on plain strings. The last
 * test uses the values of the running machine instead, so it asserts only what holds on whatever
 * hardware runs it.
 */
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "model/MacModel.h"

using namespace sorvanto;
namespace fs = std::filesystem;

namespace {

class MacModelTest : public ::testing::Test {
protected:
    // mkdtemp replaces the six X characters in place, so pattern holds the real folder name only
    // after the call. The ASSERT ends SetUp on failure, and GoogleTest then skips the test body.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "macmodel-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        runtime.productNamePath = folder + "/product-name";
        runtime.hardwareModelPath = folder + "/hw-model";
    }
    void TearDown() override { fs::remove_all(folder); }

    void put(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    // No value deletes the file instead of emptying it, so a missing file and an empty one stay
    // separate inputs. Removing a file that is already gone is no error.
    void setProductName(std::optional<std::string> bytes) {
        if (bytes)
            put(runtime.productNamePath, *bytes);
        else
            fs::remove(runtime.productNamePath);
    }
    void setHardwareModel(std::optional<std::string> bytes) {
        if (bytes)
            put(runtime.hardwareModelPath, *bytes);
        else
            fs::remove(runtime.hardwareModelPath);
    }

    std::string folder;
    MacModel::Runtime runtime;
};

}  // namespace

TEST_F(MacModelTest, NamesComeFromTheProductNameElseTheModelIdentifier) {
    struct Case {
        std::optional<std::string> productName;
        std::optional<std::string> hardwareModel;
        std::string name;
        DeviceFamily family;
    };
    using F = DeviceFamily;
    // The lengths given to std::string keep zero bytes that a plain literal would be cut off at:
    // 30 also takes in the literal's own terminator, while 14 and 4 stop before it. In the
    // identifier rows the longer prefix has to win, since MacBookPro16,1 also begins with MacBook
    // and iMacPro1,1 with iMac.
    const Case cases[] = {
        {"MacBook Pro (14-inch, M3, 2023)", "MacBookPro18,3\n", "MacBook Pro", F::macBook},
        {std::string("iMac (24-inch, M1, 2021)\0\0  \t", 30), std::nullopt, "iMac", F::iMac},
        {std::string("\0 Mac Studio \0", 14), std::nullopt, "Mac Studio", F::macStudio},
        {"Mac Pro", std::nullopt, "Mac Pro", F::macPro},
        {"Apple MacBook Air (13-inch, M2, 2022)", std::nullopt, "Apple MacBook Air", F::macBook},
        // Only the final bracket group, from the first bracket of it on, goes.
        {"Mac mini (M2) Server (2023)", std::nullopt, "Mac mini", F::macMini},
        {"Mac (2023) edition", std::nullopt, "Mac (2023) edition", F::generic},
        // A product name that trims to nothing counts as none.
        {std::string("\0 \t\0", 4), "Macmini9,1\n", "Mac mini", F::macMini},
        {std::nullopt, "MacBookAir10,1\n", "MacBook Air", F::macBook},
        {std::nullopt, "MacBookPro16,1", "MacBook Pro", F::macBook},
        {std::nullopt, "MacBook10,1", "MacBook", F::macBook},
        {std::nullopt, "iMacPro1,1", "iMac Pro", F::iMac},
        {std::nullopt, "iMac21,1", "iMac", F::iMac},
        {std::nullopt, "MacPro7,1", "Mac Pro", F::macPro},
        {std::nullopt, "Mac14,3", "Mac", F::generic},
        {std::nullopt, "", "Computer", F::generic},
        {std::nullopt, std::nullopt, "Computer", F::generic},
        {std::nullopt, "Standard PC (Q35 + ICH9, 2009)\n", "Computer", F::generic},
    };
    for (const auto& c : cases) {
        // Both files are rewritten or removed for each case, so nothing of the previous row is
        // left behind.
        setProductName(c.productName);
        setHardwareModel(c.hardwareModel);
        std::string name = MacModel::name(runtime);
        EXPECT_EQ(name, c.name) << c.productName.value_or("-") << " / " << c.hardwareModel.value_or("-");
        EXPECT_EQ(MacModel::familyOf(name), c.family) << name;
    }
}

TEST_F(MacModelTest, HardwareModelReadsUpToTheFirstZeroAndRepairsBadText) {
    setHardwareModel(std::nullopt);
    EXPECT_EQ(MacModel::hardwareModel(runtime), "");
    setHardwareModel("");
    EXPECT_EQ(MacModel::hardwareModel(runtime), "");
    setHardwareModel("\n");
    EXPECT_EQ(MacModel::hardwareModel(runtime), "");
    setHardwareModel(std::string("Mac15,3\0junk", 12));
    EXPECT_EQ(MacModel::hardwareModel(runtime), "Mac15,3");
    // The literal is split because a hex escape takes in all hex digits that follow it: \xff
    // directly before 15 would be read as one number.
    setHardwareModel(
        "Mac\xff"
        "15\n");
    EXPECT_EQ(MacModel::hardwareModel(runtime),
              "Mac\xEF\xBF\xBD"
              "15");  // U+FFFD
}

TEST(MacModelFamily, WordsDecideInOrderIgnoringCase) {
    struct Case {
        const char* name;
        DeviceFamily family;
    };
    using F = DeviceFamily;
    const Case cases[] = {
        {"MACBOOK AIR", F::macBook},
        {"iMac Pro", F::iMac},
        {"mac MINI", F::macMini},
        {"Mac STUDIO", F::macStudio},
        {"studio display", F::macStudio},
        {"Mac Pro", F::macPro},
        {"MacBook Pro", F::macBook},  // macbook before mac pro
        {"iMac Studio", F::iMac},     // imac before studio
        {"Macmini", F::generic},      // needs the space
        {"Mac", F::generic},
        {"", F::generic},
    };
    for (const auto& c : cases) EXPECT_EQ(MacModel::familyOf(c.name), c.family) << c.name;
}

TEST(MacModelLive, AnswersOnThisMachine) {
    // Whatever the machine, the process-wide values are consistent and never empty.
    EXPECT_FALSE(MacModel::name().empty());
    EXPECT_EQ(MacModel::family(), MacModel::familyOf(MacModel::name()));
    // Comparing addresses shows that both calls refer to one stored string, not merely to equal
    // text.
    EXPECT_EQ(&MacModel::name(), &MacModel::name());
    // A machine whose firmware names no model (no DMI, no device tree) is called a computer.
    if (MacModel::hardwareModel().empty() && !MacModel::productName(MacModel::Runtime::live())) {
        EXPECT_EQ(MacModel::name(), "Computer");
    }
}
