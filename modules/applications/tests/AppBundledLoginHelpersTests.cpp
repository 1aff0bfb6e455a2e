#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "modules/applications/AppBundledLoginHelpers.h"
#include "modules/applications/tests/InventoryFixture.h"

namespace sorvanto {
namespace {

using platform::codesign::PropertyList;
using testsupport::FakeMac;

class InfoDictionary : public testsupport::InventoryTest {
protected:
    // An XML property list of exactly `bytes` bytes, padded with white space inside the dictionary.
    static std::string plistOfSize(std::size_t bytes) {
        const std::string head = FakeMac::xmlPropertyList("<key>CFBundleIdentifier</key><string>com.example.sized</string>");
        const auto close = head.rfind("</dict>");
        std::string padded = head;
        padded.insert(close, std::string(bytes - head.size(), ' '));
        return padded;
    }
};

TEST_F(InfoDictionary, ReadsOnlyCappedDictionariesThatAreNotLinks) {
    const std::string dictionary =
        FakeMac::xmlPropertyList("<key>CFBundleIdentifier</key><string>com.example.helper</string>");
    const std::string elsewhere = mac.file(mac.inHome("elsewhere/Info.plist"), dictionary);
    mac.file(mac.inHome("real/Contents/Info.plist"), dictionary);

    struct Case {
        std::string label;
        std::function<void(const std::string& bundle)> make;
        bool read;
    };
    const std::vector<Case> cases = {
        {"a dictionary", [&](const std::string& b) { mac.file(b + "/Contents/Info.plist", dictionary); }, true},
        {"exactly the limit",
         [&](const std::string& b) { mac.file(b + "/Contents/Info.plist", plistOfSize(AppBundledLoginHelpers::kInfoPlistLimit)); },
         true},
        {"one byte over the limit",
         [&](const std::string& b) {
             mac.file(b + "/Contents/Info.plist", plistOfSize(AppBundledLoginHelpers::kInfoPlistLimit + 1));
         },
         false},
        {"the file is a link", [&](const std::string& b) { mac.symlink(elsewhere, b + "/Contents/Info.plist"); }, false},
        // Only the file itself is judged: a linked Contents folder is the bundle's own layout.
        {"the Contents folder is a link",
         [&](const std::string& b) {
             mac.folder(b);
             mac.symlink(mac.inHome("real/Contents"), b + "/Contents");
         },
         true},
        {"missing", [&](const std::string& b) { mac.folder(b + "/Contents"); }, false},
        {"an array at the top",
         [&](const std::string& b) {
             mac.file(b + "/Contents/Info.plist",
                      "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>");
         },
         false},
        {"damaged", [&](const std::string& b) { mac.file(b + "/Contents/Info.plist", "<plist><dict><key>"); }, false},
        {"a folder", [&](const std::string& b) { mac.folder(b + "/Contents/Info.plist"); }, false},
        {"a pipe",
         [&](const std::string& b) {
             mac.folder(b + "/Contents");
             ASSERT_EQ(::mkfifo((b + "/Contents/Info.plist").c_str(), 0644), 0);
         },
         false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string bundle = mac.inHome("Bundles/B" + std::to_string(index++) + ".app");
        c.make(bundle);
        const auto info = AppBundledLoginHelpers::infoDictionary(bundle);
        ASSERT_EQ(info.has_value(), c.read);
        if (info) {
            EXPECT_TRUE(PropertyList::string(PropertyList::item(info->root(), "CFBundleIdentifier")));
        }
    }
}

}  // namespace
}  // namespace sorvanto
