/*
 * Exercises a key-value settings store backed by a property-list file, mostly by writing through
 * one store object and reading back through another on the same path, so that the value has to
 * come from the file. A fixture gives each of its tests a private temporary folder, along with
 * helpers that place raw bytes in the settings file or inspect it without the store. The tests
 * cover typed round trips, registered defaults, observers, several instances on one file, damaged
 * input, failed saves, permissions and threads. The last test only looks at the path of the shared
 * standard instance.
 */
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/AtomicFile.h"
#include "platform/UserDefaults.h"
#include "tests/support/BinaryPropertyList.h"

namespace fs = std::filesystem;
using sorvanto::Date;
using sorvanto::platform::UserDefaults;
using Value = UserDefaults::Value;
using namespace std::chrono;

namespace {

// GoogleTest builds a new fixture object for each test, so no settings file, kept-aside copy or
// folder carries over from one test to the next.
class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "defaults-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's own writable
        // buffer. The folder member is assigned only after success; if this assertion fails,
        // TearDown finds it empty and not set to the unfilled pattern.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        // The preferences folder does not exist yet; the first write creates it.
        file = (folder / "Library" / "Preferences" / "com.quendrel.Sorvanto.plist").string();
    }
    void TearDown() override { fs::remove_all(folder); }

    // Replaces whatever the file held. The stream is a temporary that closes at the end of its
    // statement, so the bytes are on disk before a caller's next read of the settings.
    void writeFile(const std::string& bytes) {
        fs::create_directories(fs::path(file).parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
    // A file that cannot be opened gives an empty string, not an error, so a comparison with
    // non-empty expected bytes also fails when the file is missing.
    static std::string readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // The body goes inside the top-level dict unescaped, so callers pass complete key and value
    // elements in pairs.
    static std::string xmlPlist(const std::string& body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\"><dict>" +
               body + "</dict></plist>\n";
    }
    // The node type the file holds for `key`, read with the property-list library directly.
    plist_type storedType(const std::string& key) {
        std::string bytes = readFile(file);
        plist_t root = nullptr;
        plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
        if (!root) return PLIST_NONE;
        // The node belongs to the root and is not a copy, so its type has to be read before
        // plist_free releases the whole tree. PLIST_NONE stands both for a file that does not
        // parse and for a key that is absent.
        plist_t node = plist_dict_get_item(root, key.c_str());
        plist_type type = node ? plist_get_node_type(node) : PLIST_NONE;
        plist_free(root);
        return type;
    }

    fs::path folder;
    std::string file;
};

// Counts from the Unix epoch, whereas property lists count from the start of 2001, which is
// 978,307,200 seconds later. The dates below therefore test that shift as well.
Date microsecondDate(std::int64_t unixMicroseconds) { return Date(microseconds(unixMicroseconds)); }

}  // namespace

// The writer's scope ends before the reader is built, and the file is inspected in between.
// Extremes are included on purpose: both ends of the 64-bit range, a negative number, non-ASCII
// text and empty containers.
TEST_F(UserDefaultsTest, EverySettingTypeRoundTripsThroughTheFile) {
    const Date deniedAt = microsecondDate(1'712'345'678'123'456);  // April 2024
    {
        UserDefaults writer(file);
        EXPECT_TRUE(writer.setBool("showMenuBarIcon", false));
        EXPECT_TRUE(writer.setBool("menu.showCPU", true));
        EXPECT_TRUE(writer.setString("scanDepth", "deep"));
        EXPECT_TRUE(writer.setString("similarImages.preservationPreference", "édited ✓"));
        EXPECT_TRUE(writer.setStringArray("ignoreList", {"/Users/me/Keep", "/Volumes/Ext/日本"}));
        EXPECT_TRUE(writer.setStringArray("checkupDisabledTasks", {}));
        EXPECT_TRUE(writer.setInt("alerts.lowDiskGB", 20));
        EXPECT_TRUE(writer.setInt("alerts.trashGB", -3));
        EXPECT_TRUE(writer.setInt("big", std::numeric_limits<std::int64_t>::max()));
        EXPECT_TRUE(writer.setInt("small", std::numeric_limits<std::int64_t>::min()));
        EXPECT_TRUE(writer.setDoubleDictionary("alerts.snoozed", {{"lowDisk", 7.3e8 + 0.25}, {"trash", -1.5}}));
        EXPECT_TRUE(writer.setDoubleDictionary("tools.lastScan", {}));
        EXPECT_TRUE(writer.setDate("languageFiles.appManagementDeniedAt", deniedAt));
        EXPECT_TRUE(writer.setDouble("ratio", 0.1));
        EXPECT_TRUE(writer.setString("favoriteTools", ""));
    }
    // A binary property list starts with these eight bytes, so this pins the format that a save
    // writes; the XML form is only ever input in these tests.
    EXPECT_EQ(readFile(file).substr(0, 8), "bplist00");
    // The node types matter because the typed getters are strict: a flag stored as an integer
    // would later read as absent through boolValue.
    EXPECT_EQ(storedType("showMenuBarIcon"), PLIST_BOOLEAN);
    EXPECT_EQ(storedType("alerts.lowDiskGB"), PLIST_UINT);
    EXPECT_EQ(storedType("ratio"), PLIST_REAL);
    EXPECT_EQ(storedType("languageFiles.appManagementDeniedAt"), PLIST_DATE);
    EXPECT_EQ(storedType("ignoreList"), PLIST_ARRAY);
    EXPECT_EQ(storedType("alerts.snoozed"), PLIST_DICT);

    UserDefaults reader(file);
    EXPECT_EQ(reader.boolValue("showMenuBarIcon"), false);
    EXPECT_EQ(reader.boolValue("menu.showCPU"), true);
    EXPECT_EQ(reader.stringValue("scanDepth"), "deep");
    EXPECT_EQ(reader.stringValue("similarImages.preservationPreference"), "édited ✓");
    EXPECT_EQ(reader.stringArray("ignoreList"), (std::vector<std::string>{"/Users/me/Keep", "/Volumes/Ext/日本"}));
    // An empty array that was stored must come back as present and empty. An absent result would
    // not compare equal to an empty vector, so this tells the two apart; the empty dictionary and
    // empty string below do the same.
    EXPECT_EQ(reader.stringArray("checkupDisabledTasks"), std::vector<std::string>{});
    EXPECT_EQ(reader.intValue("alerts.lowDiskGB"), 20);
    EXPECT_EQ(reader.intValue("alerts.trashGB"), -3);
    EXPECT_EQ(reader.intValue("big"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(reader.intValue("small"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(reader.doubleDictionary("alerts.snoozed"),
              (std::map<std::string, double>{{"lowDisk", 7.3e8 + 0.25}, {"trash", -1.5}}));
    EXPECT_EQ(reader.doubleDictionary("tools.lastScan"), (std::map<std::string, double>{}));
    EXPECT_EQ(reader.doubleValue("ratio"), 0.1);
    EXPECT_EQ(reader.stringValue("favoriteTools"), "");
    auto date = reader.dateValue("languageFiles.appManagementDeniedAt");
    ASSERT_TRUE(date);
    // A binary property list holds a date as a double of seconds since 2001. This one is about
    // 734,038,478.123456, where neighbouring doubles lie roughly 0.12 microseconds apart, so
    // converting back may miss by one microsecond.
    EXPECT_LE(abs(duration_cast<microseconds>(*date - deniedAt).count()), 1);
    EXPECT_FALSE(reader.object("never.set"));
}

// Dates before 2001 are negative offsets, where splitting seconds from the fraction is easy to get
// wrong. 1.5 s before 2001 may be split as -1 s and -500,000 microseconds or as -2 s and +500,000,
// but mixing the two moves the date by a second.
TEST_F(UserDefaultsTest, DatesBeforeTheReferenceDateKeepTheirSign) {
    const Date dates[] = {
        microsecondDate(641'563'200'250'000),  // 1990-05-01 12:00:00.25
        microsecondDate(978'307'198'500'000),  // 1.5 s before 2001
        microsecondDate(978'307'200'000'000),  // 2001 itself
        microsecondDate(-1'000'000'000'000),   // 1938
    };
    {
        UserDefaults writer(file);
        for (std::size_t i = 0; i < std::size(dates); ++i) writer.setDate("d" + std::to_string(i), dates[i]);
    }
    UserDefaults reader(file);
    for (std::size_t i = 0; i < std::size(dates); ++i) {
        auto date = reader.dateValue("d" + std::to_string(i));
        ASSERT_TRUE(date) << i;
        EXPECT_LE(abs(duration_cast<microseconds>(*date - dates[i]).count()), 1) << i;
    }
}

// A refused date must leave no trace, either in memory or on disk. The exception therefore has to
// come before the value is stored and before a save creates the file.
TEST_F(UserDefaultsTest, DatesTheFileCannotHoldAreRefused) {
    UserDefaults defaults(file);
    // This is 3,153,600,000 s after 1970 and so 2,175,292,800 s after 2001, more than the
    // 2,147,483,647 that a signed 32-bit count of seconds can hold.
    Date farFuture = Date(hours(24 * 365 * 100));  // 2070
    EXPECT_THROW(defaults.setDate("when", farFuture), std::invalid_argument);
    // The generic setter has to look inside containers too; a check of the top-level value alone
    // would let this date through.
    EXPECT_THROW(defaults.set("list", Value(UserDefaults::Array{Value(farFuture)})), std::invalid_argument);
    EXPECT_FALSE(defaults.object("when"));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(UserDefaultsTest, ReadsXmlPropertyListsAndValuesOfTheWrongTypeReadAsAbsent) {
    writeFile(
        xmlPlist("<key>intAsBool</key><integer>1</integer>"
                 "<key>boolAsInt</key><true/>"
                 "<key>stringNumber</key><string>3</string>"
                 "<key>real</key><real>2.5</real>"
                 "<key>integer</key><integer>3</integer>"
                 "<key>date</key><date>2024-01-02T03:04:05Z</date>"
                 "<key>mixedArray</key><array><string>a</string><integer>1</integer></array>"
                 "<key>strings</key><array><string>a</string><string>b</string></array>"
                 "<key>stringDictionary</key><dict><key>a</key><string>x</string></dict>"
                 "<key>numbers</key><dict><key>a</key><real>1.5</real><key>b</key><integer>2</integer></dict>"));
    UserDefaults defaults(file);

    // In this block EXPECT_FALSE means that the getter returned nothing, not that it returned
    // false or zero. Each key does exist in the file, with a type the getter does not accept.
    EXPECT_FALSE(defaults.boolValue("intAsBool"));
    EXPECT_FALSE(defaults.intValue("boolAsInt"));
    EXPECT_FALSE(defaults.doubleValue("boolAsInt"));
    EXPECT_FALSE(defaults.intValue("stringNumber"));
    EXPECT_FALSE(defaults.doubleValue("stringNumber"));
    EXPECT_FALSE(defaults.intValue("real"));  // no truncation
    EXPECT_FALSE(defaults.stringValue("integer"));
    EXPECT_FALSE(defaults.doubleValue("date"));
    EXPECT_FALSE(defaults.dateValue("real"));
    // One element of the wrong type makes the whole array absent. Dropping just the integer would
    // hand the caller a shorter list that looks complete.
    EXPECT_FALSE(defaults.stringArray("mixedArray"));
    EXPECT_FALSE(defaults.stringArray("stringNumber"));
    EXPECT_FALSE(defaults.doubleDictionary("stringDictionary"));
    EXPECT_FALSE(defaults.doubleDictionary("strings"));

    EXPECT_EQ(defaults.boolValue("boolAsInt"), true);
    EXPECT_EQ(defaults.intValue("intAsBool"), 1);
    EXPECT_EQ(defaults.doubleValue("real"), 2.5);
    EXPECT_EQ(defaults.doubleValue("integer"), 3.0);  // an integer is still a number
    EXPECT_EQ(defaults.stringArray("strings"), (std::vector<std::string>{"a", "b"}));
    // The widening from integer to double also applies inside a dictionary: b is stored as the
    // integer 2 and reads as 2.0.
    EXPECT_EQ(defaults.doubleDictionary("numbers"), (std::map<std::string, double>{{"a", 1.5}, {"b", 2.0}}));
    // 2024-01-02T03:04:05Z is 1,704,153,600 s for midnight plus 11,045 s for the time of day,
    // which gives 1,704,164,645.
    EXPECT_EQ(defaults.dateValue("date"), Date(seconds(1704164645)));
    EXPECT_TRUE(defaults.object("mixedArray"));  // still there for whoever reads it generically
}

// One key is traced through both layers: registered 2, then 5, stored 9, registered 7 while
// hidden, and 7 again once the stored value is removed.
TEST_F(UserDefaultsTest, RegistrationOrderAndPrecedence) {
    UserDefaults defaults(file);
    defaults.registerDefaults({{"alerts.trashGB", 2}, {"playSounds", true}, {"scanDepth", "balanced"}});
    defaults.registerDefaults({{"alerts.trashGB", 5}});  // a later registration wins
    EXPECT_EQ(defaults.intValue("alerts.trashGB"), 5);
    EXPECT_EQ(defaults.boolValue("playSounds"), true);

    EXPECT_TRUE(defaults.setInt("alerts.trashGB", 9));  // a stored value wins over any registration
    defaults.registerDefaults({{"alerts.trashGB", 7}});
    EXPECT_EQ(defaults.intValue("alerts.trashGB"), 9);

    EXPECT_TRUE(defaults.remove("alerts.trashGB"));  // removal falls back to the registration
    EXPECT_EQ(defaults.intValue("alerts.trashGB"), 7);
    // Removing a key that was never stored counts as success, so callers need not check for it
    // first.
    EXPECT_TRUE(defaults.remove("never.stored"));

    // A stored value of the wrong type hides the registered one instead of falling back.
    EXPECT_TRUE(defaults.setString("playSounds", "yes"));
    // The lookup picks the stored value first and checks its type afterwards, so the registered
    // true is not consulted.
    EXPECT_FALSE(defaults.boolValue("playSounds"));

    // Registrations never reach the file.
    UserDefaults fresh(file);
    EXPECT_FALSE(fresh.object("alerts.trashGB"));
    EXPECT_FALSE(fresh.object("scanDepth"));
    EXPECT_EQ(fresh.stringValue("playSounds"), "yes");
}

TEST_F(UserDefaultsTest, InstancesOnOneFileSeeEachOthersWrites) {
    UserDefaults first(file);
    UserDefaults second(file);
    // This makes the second instance look at the path while it is empty. If it then held on to
    // that result, the read after the first instance's write would still find nothing.
    EXPECT_FALSE(second.object("dryRun"));  // read before the file exists

    first.setBool("dryRun", true);
    EXPECT_EQ(second.boolValue("dryRun"), true);

    second.setBool("alwaysTrash", true);
    // The first instance has not read since the second one wrote alwaysTrash. Saving only what it
    // remembers would erase that key, so a write has to start from the file's present contents.
    first.setString("initialModule", "cleanup");  // must not drop what the other instance wrote
    second.remove("dryRun");

    UserDefaults third(file);
    EXPECT_EQ(third.boolValue("alwaysTrash"), true);
    EXPECT_EQ(third.stringValue("initialModule"), "cleanup");
    EXPECT_FALSE(third.object("dryRun"));
    EXPECT_FALSE(first.object("dryRun"));

    // Instances must notice a file that has disappeared as well as one that has changed; serving
    // the remembered values would still show alwaysTrash here.
    fs::remove(file);  // a file removed behind our back reads as empty
    EXPECT_FALSE(first.object("alwaysTrash"));
}

// The effective value is the stored one if present, otherwise the registered one. Observers are
// called only when that result differs before and after an operation, whichever layer was touched.
TEST_F(UserDefaultsTest, ObserversHearOnlyChangesOfTheEffectiveValue) {
    UserDefaults defaults(file);
    std::vector<std::optional<Value>> heard;
    auto token = defaults.observe("alerts.enabled", [&](const std::string& key, const std::optional<Value>& value) {
        EXPECT_EQ(key, "alerts.enabled");
        // Called outside the lock: reading the defaults here must not deadlock.
        EXPECT_EQ(defaults.object(key), value);
        heard.push_back(value);
    });
    int otherCalls = 0;
    // The returned token is dropped, which leaves no way to remove this observer; it stays to show
    // that changes to other keys do not reach it.
    defaults.observe("other", [&](const std::string&, const std::optional<Value>&) { ++otherCalls; });

    defaults.registerDefaults({{"alerts.enabled", false}});  // absent -> false
    defaults.registerDefaults({{"alerts.enabled", false}});  // unchanged
    defaults.setBool("alerts.enabled", false);               // stored, but the same value
    defaults.setBool("alerts.enabled", true);                // false -> true
    defaults.setBool("alerts.enabled", true);                // unchanged
    defaults.registerDefaults({{"alerts.enabled", true}});   // hidden by the stored value
    defaults.remove("alerts.enabled");                       // falls back to registered true: unchanged
    defaults.registerDefaults({{"alerts.enabled", 3}});      // true -> 3
    defaults.setInt("unrelated", 1);

    // A fatal assertion, because the lines below index three entries and would read past the end
    // if fewer had been heard.
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0], Value(false));
    EXPECT_EQ(heard[1], Value(true));
    EXPECT_EQ(heard[2], Value(3));
    EXPECT_EQ(otherCalls, 0);

    defaults.removeObserver(token);
    // The effective value is the registered 3 at this point, so storing false is a real change
    // that the observer would have heard had it not been removed.
    defaults.setBool("alerts.enabled", false);
    EXPECT_EQ(heard.size(), 3u);
}

TEST_F(UserDefaultsTest, ObserverMayWriteTheDefaults) {
    UserDefaults defaults(file);
    // The callback runs inside the setString call for the key a and calls setString again. Holding
    // a non-recursive lock during notification would deadlock here.
    defaults.observe("a", [&](const std::string&, const std::optional<Value>& value) {
        if (value) defaults.setString("b", "seen " + *value->get<std::string>());
    });
    defaults.setString("a", "x");
    // A new instance is used because the nested write must have reached the file, not just memory,
    // by the time the outer setString returns.
    EXPECT_EQ(UserDefaults(file).stringValue("b"), "seen x");
}

// Damaged bytes are treated as no stored values, but they are not thrown away: the first save
// copies them to a neighbouring name before it replaces the file.
TEST_F(UserDefaultsTest, CorruptFileReadsAsEmptyAndIsKeptAsideBeforeBeingReplaced) {
    const std::string garbage = "this is not a property list \x01\x02";
    writeFile(garbage);
    UserDefaults defaults(file);
    defaults.registerDefaults({{"playSounds", true}});
    EXPECT_FALSE(defaults.object("scanDepth"));
    EXPECT_EQ(defaults.boolValue("playSounds"), true);
    EXPECT_EQ(readFile(file), garbage);  // reading alone changes nothing

    EXPECT_TRUE(defaults.setString("scanDepth", "quick"));
    EXPECT_EQ(readFile(file + ".corrupt"), garbage);
    EXPECT_EQ(UserDefaults(file).stringValue("scanDepth"), "quick");

    // A second corrupt file never overwrites the first copy.
    writeFile("<plist><array/></plist>");  // valid, but not a dictionary
    // The same instance stored scanDepth a moment ago. It has to drop that value, since the file
    // now on disk no longer holds it.
    EXPECT_FALSE(defaults.object("scanDepth"));
    EXPECT_TRUE(defaults.setBool("dryRun", true));
    EXPECT_EQ(readFile(file + ".corrupt"), garbage);
    // The plain name is already taken by the first copy, so the second one gets a numbered suffix
    // and both survive.
    EXPECT_EQ(readFile(file + ".corrupt-2"), "<plist><array/></plist>");
    EXPECT_EQ(UserDefaults(file).boolValue("dryRun"), true);

    // A truncated binary file is corrupt too.
    std::string binary = readFile(file);
    // The trailer that locates the objects sits in the last 32 bytes of a binary property list.
    // Half a file keeps the valid opening bytes but loses the trailer, so checking the header
    // alone would not catch this.
    writeFile(binary.substr(0, binary.size() / 2));
    EXPECT_FALSE(UserDefaults(file).object("dryRun"));
}

TEST_F(UserDefaultsTest, BinaryFileWithANulInAUtf16StringReadsAsCorruptWithoutAborting) {
    using Object = sorvanto::testsupport::BinaryPropertyListObject;
    // libplist aborts the process when it hands out such a string, so the reading runs in a child.
    const std::u16string nul(1, u'\0');
    // The NUL is appended from a one-character string because a literal with an embedded NUL would
    // be cut off there when converted. One case puts it in the key, the other in the value.
    const std::pair<std::u16string, std::u16string> cases[] = {{u"scan" + nul + u"Depth", u"quick"},
                                                               {u"scanDepth", u"quick" + nul + u"full"}};
    for (const auto& [key, value] : cases) {
        // The numbers are positions in this list: object 0 is a dictionary whose single key is
        // object 1 and whose value is object 2.
        const std::string hostile = sorvanto::testsupport::binaryPropertyList(
            {Object::dictionary({{1, 2}}), Object::utf16(key), Object::utf16(value)});
        writeFile(hostile);
        EXPECT_EXIT(
            {
                UserDefaults defaults(file);
                const bool empty = !defaults.object("scanDepth") && !defaults.object("scan");
                const bool keptAside = defaults.setBool("dryRun", true) && readFile(file + ".corrupt") == hostile;
                // _exit: the child leaves the parent's static state (temporary folders) alone.
                ::_exit(empty && keptAside ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
        // The child process wrote its copy to the shared disk. Without this removal the next
        // case's copy would get a numbered name, and its comparison with the plain name would
        // fail.
        fs::remove(file + ".corrupt");
    }
}

// Any process of the user can write the settings file. One that a settings file of this
// application never is (expanding to millions of nodes once libplist copies its shared
// references, larger than a heavy user's settings, or holding more values) reads as damaged, the
// registered values apply, and the next save keeps it aside: the window opens with the defaults.
TEST_F(UserDefaultsTest, SettingsPastTheBoundsOfASettingsFileReadAsDamaged) {
    using Object = sorvanto::testsupport::BinaryPropertyListObject;
    // Each array sits at position 2 + level and names the object after it fourteen times; the last
    // one names the closing string. Eight levels need only 112 references in the file but expand
    // to 14^8, about 1.48 billion strings, and five levels expand to 14^5 = 537,824.
    auto sharedArrays = [](unsigned levels) {
        std::vector<Object> objects = {Object::dictionary({{1, 2}}), Object::utf16(u"scanDepth")};
        for (unsigned level = 0; level < levels; ++level)
            objects.push_back(Object::array(std::vector<unsigned>(14, 3 + level)));
        objects.push_back(Object::utf16(u"quick"));
        return sorvanto::testsupport::binaryPropertyList(objects);
    };
    std::string manyValues;
    // 120,000 elements of seven bytes come to 840,000 bytes, far below the 5 MiB string in the
    // case before, so it is the number of values that must be refused here and not the size.
    for (int i = 0; i < 120'000; ++i) manyValues += "<true/>";
    const std::pair<const char*, std::string> cases[] = {
        {"eight arrays each referring fourteen times to the next (billions of nodes)", sharedArrays(8)},
        {"five arrays each referring fourteen times to the next (half a million nodes)", sharedArrays(5)},
        {"larger than a settings file",
         xmlPlist("<key>scanDepth</key><string>" + std::string(5 << 20, 'x') + "</string>")},
        {"more values than a settings file holds", xmlPlist("<key>scanDepth</key><array>" + manyValues + "</array>")},
    };
    for (const auto& [name, hostile] : cases) {
        SCOPED_TRACE(name);
        writeFile(hostile);
        UserDefaults defaults(file);
        defaults.registerDefaults({{"scanDepth", std::string("thorough")}});
        // Getting the registered value shows that the file counted as empty. Had scanDepth been
        // accepted with its array value, the getter would have returned nothing, because a stored
        // value of the wrong type hides the registration.
        EXPECT_EQ(defaults.stringValue("scanDepth"), "thorough");
        EXPECT_TRUE(defaults.setBool("dryRun", true));
        EXPECT_EQ(readFile(file + ".corrupt"), hostile);
        EXPECT_EQ(UserDefaults(file).boolValue("dryRun"), true);
        fs::remove(file + ".corrupt");
    }

    // A heavy user's settings are well within the bounds: 2,000 ignored paths of a kilobyte.
    std::vector<std::string> paths;
    // The paths add up to about 2.03 million bytes, which keeps legitimate settings on the
    // accepted side of the limits tested above.
    for (int i = 0; i < 2000; ++i) paths.push_back("/home/user/" + std::to_string(i) + std::string(1000, 'p'));
    fs::remove(file);
    EXPECT_TRUE(UserDefaults(file).setStringArray("ignoreList", paths));
    EXPECT_EQ(UserDefaults(file).stringArray("ignoreList"), paths);
    EXPECT_FALSE(fs::exists(file + ".corrupt"));
}

// An empty file holds nothing worth keeping, so unlike other unreadable content it is replaced
// without leaving a copy.
TEST_F(UserDefaultsTest, EmptyFileReadsAsEmptyWithoutACopy) {
    writeFile("");
    UserDefaults defaults(file);
    EXPECT_FALSE(defaults.object("x"));
    EXPECT_TRUE(defaults.setInt("x", 1));
    EXPECT_FALSE(fs::exists(file + ".corrupt"));
    EXPECT_EQ(UserDefaults(file).intValue("x"), 1);
}

TEST_F(UserDefaultsTest, FailedWriteKeepsTheValueInMemoryAndReportsIt) {
    // The preferences folder cannot be created where a regular file stands in its way.
    std::ofstream(folder / "Library") << "in the way";
    UserDefaults defaults(file);
    // The result reports whether the save reached the disk, not whether the value was accepted:
    // the getter on the next line already returns it.
    EXPECT_FALSE(defaults.setBool("dryRun", true));
    EXPECT_EQ(defaults.boolValue("dryRun"), true);
    // The value equals the one in memory, so a shortcut that skips unchanged values must also
    // check that the last save succeeded. Otherwise this would wrongly report success.
    EXPECT_FALSE(defaults.setBool("dryRun", true));  // still unsaved, so it tries again

    fs::remove(folder / "Library");
    // A save writes out all pending values and not only the key being set, so dryRun, which failed
    // twice, reaches the file together with this one.
    EXPECT_TRUE(defaults.setBool("alwaysTrash", true));  // the next write saves both
    UserDefaults fresh(file);
    EXPECT_EQ(fresh.boolValue("dryRun"), true);
    EXPECT_EQ(fresh.boolValue("alwaysTrash"), true);
}

TEST_F(UserDefaultsTest, WritesArePrivateToTheUser) {
    UserDefaults defaults(file);
    defaults.setBool("dryRun", true);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The mask drops the file-type bits but keeps the setuid, setgid and sticky bits, so the
    // comparison requires read and write for the owner and nothing else.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    // The write itself created this folder, so its mode is the store's doing as well. The owner
    // needs the execute bit to enter it, hence 0700.
    ASSERT_EQ(::stat(fs::path(file).parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
}

TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing) {
    UserDefaults defaults(file);
    // Callbacks run on whichever thread did the write, so four threads may increment this at once
    // and a plain int would be a data race.
    std::atomic<int> notifications = 0;
    for (int t = 0; t < 4; ++t)
        defaults.observe("key" + std::to_string(t) + "-0",
                         [&](const std::string&, const std::optional<Value>&) { ++notifications; });
    {
        // The jthread destructors join at the end of this scope, so all 100 writes are finished
        // before the count and the file are checked.
        std::vector<std::jthread> writers;
        for (int t = 0; t < 4; ++t)
            writers.emplace_back([&, t] {
                for (int i = 0; i < 25; ++i) defaults.setInt("key" + std::to_string(t) + "-" + std::to_string(i), i);
            });
    }
    // Only the keys ending in -0 are observed. Each goes from absent to 0 exactly once, which
    // makes one call per thread.
    EXPECT_EQ(notifications, 4);
    UserDefaults fresh(file);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 25; ++i) EXPECT_EQ(fresh.intValue("key" + std::to_string(t) + "-" + std::to_string(i)), i);
}

TEST(UserDefaultsStandard, LivesInTheSettingsFolderOfHome) {
    std::string path = UserDefaults::standardFilePath();
    const std::string suffix = "/sorvanto/com.quendrel.Sorvanto.plist";
    EXPECT_EQ(path.find("/Library/"), std::string::npos);
    // Guards the subtraction below: the sizes are unsigned, so a path shorter than the suffix
    // would wrap to a huge position and make substr throw.
    ASSERT_GE(path.size(), suffix.size());
    EXPECT_EQ(path.substr(path.size() - suffix.size()), suffix);
    // Both calls must return the same object. Nothing is set through it, since that would write to
    // the real settings of whoever runs the tests.
    EXPECT_EQ(&UserDefaults::standard(), &UserDefaults::standard());
    EXPECT_EQ(UserDefaults::standard().filePath(), path);
}
