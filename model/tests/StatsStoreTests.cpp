/*
 * These tests drive StatsStore through its public calls and compare two views of the result: what
 * the store reports from memory and what its JSON file holds. A fixture gives each test its own
 * temporary folder and a clock that moves only when told to, so dates and the names of files moved
 * aside can be predicted exactly. Most tests write a file first, open a store on it, record
 * something and then read file and folder back; others reopen a second store on the same folder to
 * check what survives. Failures are produced by replacing single functions of the store's Runtime,
 * whose lambdas read local flags by reference, so a flag flipped mid-test changes the very next
 * save.
 */
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model/StatsStore.h"
#include "platform/Dates.h"
#include "platform/concurrency/Clock.h"

using namespace sorvanto;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using std::chrono::seconds;

namespace {

// Identifiers are in upper case, and each ends in a letter digit, so a test that feeds the
// lower-case form can tell whether the store normalises it on loading.
constexpr const char* kIdA = "6F1C2A3B-0000-4000-8000-00000000000A";
constexpr const char* kIdB = "6F1C2A3B-0000-4000-8000-00000000000B";
constexpr const char* kIdC = "6F1C2A3B-0000-4000-8000-00000000000C";

// 2025-01-01T00:00:00Z, as seconds since the 2001 reference date.
constexpr double kNowReference = 757382400.0;

// Builds one event in the shape the file uses. Nothing is checked here, so callers can pass an
// unknown storage name or a extreme date on purpose.
Json event(const std::string& id, double date, const std::string& module, const std::string& activity,
           std::int64_t bytes, const std::string& storage, double secondsSaved) {
    return Json{{"id", id},
                {"date", date},
                {"module", module},
                {"activity", activity},
                {"bytes", bytes},
                {"storage", storage},
                {"secondsSaved", secondsSaved}};
}

// Stores are locals of the test bodies and hold a pointer to the fixture's clock, so they must not
// outlive the fixture.
class StatsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, which is why the path goes into a
        // mutable string and is passed through data(). The same string then holds the real folder
        // name.
        std::string pattern = (fs::temp_directory_path() / "statsstore-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        file = folder + "/activity.json";
        // The clock must be set before a store is built, because a store that starts a fresh
        // history takes its first launch date from it.
        clock.set(dateFromReferenceSeconds(kNowReference));
    }
    void TearDown() override {
        std::error_code ignored;
        // A folder without owner permissions could not be emptied, so they are put back first.
        // Both calls use an error code rather than exceptions, so cleaning up cannot throw out of
        // TearDown, even when SetUp failed and the folder name is still empty.
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(folder, ignored);
    }

    // Starts from the live functions, so files are really read, written and renamed, and replaces
    // only the clock and the data folder. With no data folder by default, a store built without an
    // explicit folder cannot reach the real history of the user who runs the tests.
    StatsStore::Runtime runtime() {
        auto r = StatsStore::Runtime::live();
        r.clock = &clock;
        r.dataDirectory = [] { return std::optional<std::string>(); };
        return r;
    }

    // A file that cannot be opened yields an empty string, the same as an empty file. Checks that
    // depend on a file existing therefore also look at names().
    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // Truncates, so a second call on the same path replaces the whole file. It writes straight to
    // the path, without the store's own functions, and can thus plant arbitrary bytes.
    static void put(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    // Parses the file anew on each call and throws if it is not valid JSON, so a half-written file
    // fails the test that asks for it.
    Json stored() const { return Json::parse(contents(file)); }
    // The order of a directory listing is unspecified, hence the sort. Comparing the full list
    // also catches files that should not be there, such as a leftover temporary or an unexpected
    // damaged copy.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator(folder)) result.push_back(entry.path().filename().string());
        std::sort(result.begin(), result.end());
        return result;
    }
    // A history with the given events and a first launch a year ago.
    void writeHistory(const Json& events, std::optional<Json> scanDates = std::nullopt) {
        // The first launch is 31,536,000 seconds before the fixture's time, so a test can tell a
        // date loaded from the file from one a fresh history took from the clock.
        Json root{{"firstLaunch", kNowReference - 365 * 86400.0}, {"events", events}};
        // The key is left out entirely unless a value is passed; passing a JSON null writes the
        // key with null, which is a different case for the reader.
        if (scanDates) root["scanDates"] = *scanDates;
        put(file, root.dump());
    }

    concurrency::ManualClock clock;
    std::string folder;
    std::string file;
};

}  // namespace

TEST_F(StatsStoreTest, WithoutAFileStartsAndWritesAFreshHistory) {
    // Constructing the store is enough to create the file; no record call is needed.
    StatsStore store(folder, runtime());
    EXPECT_EQ(store.fileURL(), file);
    EXPECT_TRUE(store.events().empty());
    EXPECT_EQ(store.firstLaunch(), clock.now());
    Json written = stored();
    EXPECT_EQ(written["firstLaunch"].get<double>(), kNowReference);  // seconds since 2001
    EXPECT_EQ(written["events"], Json::array());
    EXPECT_EQ(written["scanDates"], Json::object());
    // Compact, and written through a temporary file that does not stay behind.
    EXPECT_EQ(contents(file).find('\n'), std::string::npos);
    EXPECT_EQ(names(), std::vector<std::string>{"activity.json"});
}

TEST_F(StatsStoreTest, LoadsTheHistoryAndRoundTripsEveryField) {
    // A quarter of a second is exact in binary, so a store that cut dates to whole seconds would
    // fail here without any rounding noise to blame.
    clock.set(dateFromReferenceSeconds(kNowReference + 0.25));
    {
        // The inner scope destroys the first store before the file is inspected and reopened, so
        // the second one can only know what was saved.
        StatsStore store(folder, runtime());
        store.recordRun(ModuleKind::spaceMap, "spaceMap", StorageKind::personalFiles, 4096, 2);
        store.recordRun(ModuleKind::applications, "uninstall", StorageKind::applications, 1, 1);
        store.recordScan("malware");
    }
    Json written = stored();
    ASSERT_EQ(written["events"].size(), 2u);
    const Json& first = written["events"][0];
    EXPECT_EQ(first["module"], "spaceMap");
    EXPECT_EQ(first["storage"], "personalFiles");
    EXPECT_EQ(first["bytes"], 4096);
    EXPECT_NEAR(first["date"].get<double>(), kNowReference + 0.25, 1e-6);
    // Two items under this activity are estimated at 960 seconds; the 4,096 bytes add nothing. The
    // estimate is stored with the event, not worked out again on loading.
    EXPECT_EQ(first["secondsSaved"].get<double>(), 960.0);
    std::string id = first["id"];
    EXPECT_EQ(id.size(), 36u);
    // The identifier is compared with its own upper-case form, since its value is generated and
    // cannot be known beforehand.
    EXPECT_EQ(id, [&] {
        std::string upper = id;
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        return upper;
    }());
    EXPECT_NEAR(written["scanDates"]["malware"].get<double>(), kNowReference + 0.25, 1e-6);

    // Moving the clock makes the later first launch check meaningful: had the reopened store
    // started afresh, its date would be five seconds too late.
    clock.advance(seconds(5));
    StatsStore again(folder, runtime());
    ASSERT_EQ(again.events().size(), 2u);
    EXPECT_EQ(again.events()[0].id, id);
    EXPECT_EQ(again.events()[0].bytes, 4096);
    EXPECT_EQ(again.events()[0].storage, StorageKind::personalFiles);
    EXPECT_EQ(again.events()[0].date, dateFromReferenceSeconds(kNowReference + 0.25));
    EXPECT_EQ(again.events()[0].secondsSaved, 960.0);
    EXPECT_EQ(again.events()[0].module, ModuleKind::spaceMap);
    EXPECT_EQ(again.events()[1].activity, "uninstall");
    EXPECT_EQ(again.firstLaunch(), dateFromReferenceSeconds(kNowReference + 0.25));
    EXPECT_EQ(again.scanDates().at("malware"), dateFromReferenceSeconds(kNowReference + 0.25));
}

TEST_F(StatsStoreTest, DropsUndecodableEventsButKeepsThemInTheFileUntilTheNextSave) {
    writeHistory(Json::array({
        event(kIdA, 10, "cleanup", "junk", 100, "systemJunk", 600),
        event(kIdB, 20, "cleanup", "junk", 100, "tape", 600),  // unknown storage
        event(kIdC, 30, "clutter", "largeFiles", 50, "personalFiles", 360),
    }));
    std::string before = contents(file);
    StatsStore store(folder, runtime());
    ASSERT_EQ(store.events().size(), 2u);
    EXPECT_EQ(store.events()[0].id, kIdA);
    EXPECT_EQ(store.events()[1].id, kIdC);
    // Loading skips the bad event in memory but leaves the bytes alone, so opening a history with
    // events this store does not know destroys nothing by itself.
    EXPECT_EQ(contents(file), before);

    store.recordRun(ModuleKind::cleanup, "junk", StorageKind::systemJunk, 1, 0);
    Json written = stored();
    // The save writes what memory holds: the two events that loaded plus the new one. The event
    // with the unknown storage is gone from the file from this point on.
    ASSERT_EQ(written["events"].size(), 3u);
    EXPECT_EQ(written["events"][0]["id"], kIdA);
    EXPECT_EQ(written["events"][1]["id"], kIdC);
}

TEST_F(StatsStoreTest, EachDamagedEventCostsOnlyItself) {
    Json good = event(kIdA, 10, "cleanup", "junk", 100, "systemJunk", 600);
    // Each helper copies the valid event and changes a single key, so a rejected case can be
    // blamed on that key alone.
    auto without = [&](const char* key) {
        Json e = good;
        e.erase(key);
        return e;
    };
    auto with = [&](const char* key, Json value) {
        Json e = good;
        e[key] = std::move(value);
        return e;
    };
    struct Case {
        const char* what;
        Json element;
        bool loads;
    };
    // Accepted variations come first, then one broken field at a time. Names are matched exactly,
    // so "Cleanup" is no module. Bytes may be written as 100.0 but not as 1.5, and the largest
    // unsigned 64-bit value is refused because it does not fit the signed 64-bit count.
    const Case cases[] = {
        {"valid", good, true},
        {"extra keys are ignored", with("note", "x"), true},
        {"lower-case identifier", with("id", "6f1c2a3b-0000-4000-8000-00000000000a"), true},
        {"whole bytes written with a fraction", with("bytes", 100.0), true},
        {"not an object", Json::array({1, 2}), false},
        {"no id", without("id"), false},
        {"no date", without("date"), false},
        {"no module", without("module"), false},
        {"no activity", without("activity"), false},
        {"no bytes", without("bytes"), false},
        {"no storage", without("storage"), false},
        {"no secondsSaved", without("secondsSaved"), false},
        {"id not a UUID", with("id", "not-a-uuid"), false},
        {"date as text", with("date", "10"), false},
        {"unknown module", with("module", "Cleanup"), false},
        {"bytes with a fraction", with("bytes", 1.5), false},
        {"bytes beyond 64 bits", with("bytes", Json(std::numeric_limits<std::uint64_t>::max())), false},
        {"activity not text", with("activity", 3), false},
        {"date far beyond any clock", with("date", 1e300), false},
        {"secondsSaved as boolean", with("secondsSaved", true), false},
    };
    for (const auto& c : cases) {
        writeHistory(Json::array({c.element}));
        StatsStore store(folder, runtime());
        EXPECT_EQ(store.events().size(), c.loads ? 1u : 0u) << c.what;
        if (c.loads && !store.events().empty()) {
            // This also covers the lower-case case: the identifier was written in lower case yet
            // comes back equal to the upper-case constant.
            EXPECT_EQ(store.events()[0].id, kIdA) << c.what;
        }
    }
}

TEST_F(StatsStoreTest, ScanDatesAreOptionalWhenRead) {
    writeHistory(Json::array());
    EXPECT_TRUE(StatsStore(folder, runtime()).scanDates().empty());
    // Here the key is present with a null value, whereas the call above leaves it out. Both must
    // load as no scan dates and must not count as damage.
    writeHistory(Json::array(), Json(nullptr));
    std::string before = contents(file);
    StatsStore store(folder, runtime());
    EXPECT_TRUE(store.scanDates().empty());
    EXPECT_EQ(store.firstLaunch(), dateFromReferenceSeconds(kNowReference - 365 * 86400.0));
    EXPECT_EQ(contents(file), before);  // loading alone never writes
}

// A file that reads but does not decode is moved aside, byte for byte, and a fresh history
// is started; the old history is never simply overwritten.
TEST_F(StatsStoreTest, MovesAnUndecodableFileAsideBeforeStartingFresh) {
    // These are faults of the file as a whole, unlike a bad single event, which is merely skipped.
    // The values are std::string so that the moved copy can be compared byte for byte, including
    // the byte that is not valid UTF-8.
    const std::pair<const char*, std::string> cases[] = {
        {"not JSON", "{\"firstLaunch\": 1, \"events\": [}"},
        {"empty", ""},
        {"an array", "[]"},
        {"no firstLaunch", R"({"events": []})"},
        {"firstLaunch as text", R"({"firstLaunch": "1", "events": []})"},
        {"no events", R"({"firstLaunch": 1})"},
        {"events not a list", R"({"firstLaunch": 1, "events": {}})"},
        {"scanDates a list", R"({"firstLaunch": 1, "events": [], "scanDates": []})"},
        {"scanDates not numbers", R"({"firstLaunch": 1, "events": [], "scanDates": {"malware": "x"}})"},
        {"one damaged byte", std::string("{\"firstLaunch\": 1, \"events\": [\xff]}")},
    };
    for (const auto& [what, bytes] : cases) {
        // The folder is emptied for each case because the clock stands still: a copy left by the
        // previous case would have the same time stamp and push the next one to a numbered name.
        fs::remove_all(folder);
        fs::create_directory(folder);
        put(file, bytes);
        StatsStore store(folder, runtime());
        EXPECT_TRUE(store.events().empty()) << what;
        EXPECT_EQ(store.firstLaunch(), clock.now()) << what;
        // The suffix is the store's clock in UTC, which the fixture pins to midnight on 1 January
        // 2025. The plain name sorts first because it is a prefix of the other.
        std::vector<std::string> expected{"activity.json", "activity.json.damaged-20250101T000000Z"};
        ASSERT_EQ(names(), expected) << what;
        EXPECT_EQ(contents(folder + "/activity.json.damaged-20250101T000000Z"), bytes) << what;
        EXPECT_EQ(stored()["events"], Json::array()) << what;
    }
}

// Any process of the user can write the history. One larger than any this store writes, or
// holding more items than its largest history, is moved aside like a damaged one (never parsed
// whole, never kept and read again at every save) and a fresh history starts.
TEST_F(StatsStoreTest, AHistoryPastTheBoundsOfAnyThisStoreWritesIsMovedAside) {
    std::string emptyEvents = R"({"firstLaunch": 1, "events": [)";
    // Each element takes three bytes with its comma, so the text is only about 5.1 MB. It stays
    // far below a size limit and can be refused only by counting items.
    for (int i = 0; i < 1'700'000; ++i) emptyEvents += "{},";
    emptyEvents += "{}]}";
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"larger than any history (65 MiB)",
         [&] {
             put(file, R"({"firstLaunch": 1, "events": [)");
             // Growing the file fills the rest with zero bytes without building 65 MiB in memory.
             // The tail is not JSON either, but the point is that the store need not read that
             // far.
             fs::resize_file(file, std::uintmax_t{65} << 20);
         }},
        {"1.7 million empty events in 5 MB", [&] { put(file, emptyEvents); }},
    };
    for (const auto& [what, make] : cases) {
        fs::remove_all(folder);
        fs::create_directory(folder);
        make();
        // Measured before the store is built, since afterwards the path belongs to the small fresh
        // history. Comparing sizes avoids loading the large file back.
        const auto size = fs::file_size(file);
        StatsStore store(folder, runtime());
        EXPECT_TRUE(store.events().empty()) << what;
        EXPECT_EQ(store.firstLaunch(), clock.now()) << what;
        std::vector<std::string> expected{"activity.json", "activity.json.damaged-20250101T000000Z"};
        ASSERT_EQ(names(), expected) << what;
        EXPECT_EQ(fs::file_size(folder + "/activity.json.damaged-20250101T000000Z"), size) << what;
        EXPECT_EQ(stored()["events"], Json::array()) << what;
    }
}

// The bounds leave room for the largest history a heavy user makes: 100,000 of the largest events
// this store writes read back whole, without a damaged copy.
TEST_F(StatsStoreTest, TheLargestHistoryOfAHeavyUserLoads) {
    // The longest module, activity and storage names and the widest numbers, in the store's
    // key order.
    std::string text = R"({"firstLaunch":-978307200.1234568,"events":[)";
    // One event of this form takes about 216 bytes, so the file comes to roughly 21.6 MB, with
    // 100,000 events of seven fields each. Tightening either bound below that would make this test
    // fail. The loop index, printed as twelve hex digits, keeps the identifiers distinct.
    for (int i = 0; i < 100'000; ++i) {
        text += fmt::format(
            R"({}{{"id":"6F1C2A3B-0000-4000-8000-{:012X}","date":-978307200.1234568,"module":"applications",)"
            R"("activity":"maintenance","bytes":-9223372036854775808,"storage":"personalFiles",)"
            R"("secondsSaved":-1.2345678901234567e+300}})",
            i ? "," : "", i);
    }
    put(file, text + R"(],"scanDates":{}})");
    StatsStore store(folder, runtime());
    EXPECT_EQ(store.events().size(), 100'000u);
    // A damaged copy beside the file would mean the history was refused, even if the event count
    // happened to look right.
    EXPECT_EQ(names(), std::vector<std::string>{"activity.json"});
}

TEST_F(StatsStoreTest, ASecondDamagedFileNeverReplacesTheFirstOneMovedAside) {
    put(file, "garbage one");
    StatsStore first(folder, runtime());
    // The first store has already written a fresh history here, which this overwrites with new
    // damage. The clock has not moved, so the second copy would get the same name as the first and
    // has to take the "-2" suffix.
    put(file, "garbage two");
    StatsStore second(folder, runtime());
    std::vector<std::string> expected{"activity.json", "activity.json.damaged-20250101T000000Z",
                                      "activity.json.damaged-20250101T000000Z-2"};
    ASSERT_EQ(names(), expected);
    EXPECT_EQ(contents(folder + "/activity.json.damaged-20250101T000000Z"), "garbage one");
    EXPECT_EQ(contents(folder + "/activity.json.damaged-20250101T000000Z-2"), "garbage two");
}

TEST_F(StatsStoreTest, ADamagedFileThatCannotBeMovedAsideIsKept) {
    put(file, "garbage");
    auto r = runtime();
    bool movable = false;
    // Returning no path tells the store that the move failed. The lambda reads the flag on each
    // call, so the same store can fail first and succeed later.
    r.moveAside = [&](const std::string& path, Date now) -> std::optional<std::string> {
        if (!movable) return std::nullopt;
        return StatsStore::Runtime::live().moveAside(path, now);
    };
    // The constructor already meets the damaged file and cannot move it. The two record calls then
    // try to save and must hold back, while the event stays in memory.
    StatsStore store(folder, r);
    store.recordRun(ModuleKind::cleanup, "junk", StorageKind::systemJunk, 10, 1);
    store.recordScan("malware");
    EXPECT_EQ(contents(file), "garbage");
    EXPECT_EQ(store.events().size(), 1u);

    movable = true;  // once it can be moved, the next save moves it and writes what memory holds
    // The clock has not moved, so the scan date itself does not change; the call still leads to a
    // save, and that save is what retries the move.
    store.recordScan("malware");
    EXPECT_EQ(contents(folder + "/activity.json.damaged-20250101T000000Z"), "garbage");
    EXPECT_EQ(stored()["events"].size(), 1u);
}

// A read error may pass: the file is kept, nothing is written over it, and once it reads
// again its history and what was recorded meanwhile are merged.
TEST_F(StatsStoreTest, AReadErrorKeepsTheFileAndMergesOnceItReadsAgain) {
    writeHistory(Json::array({event(kIdA, 10, "cleanup", "junk", 100, "systemJunk", 600)}),
                 Json{{"malware", 5.0}, {"other", 7.0}});
    std::string before = contents(file);
    auto r = runtime();
    // Holds the error the replaced reader reports; zero means read for real. Changing it between
    // calls plays out an error that lasts, changes kind and then passes.
    int failure = EIO;
    auto live = StatsStore::Runtime::live();
    r.readFile = [&](const std::string& path) {
        if (failure == 0) return live.readFile(path);
        StatsStore::FileRead read;
        read.status = StatsStore::FileRead::Status::failed;
        read.error = failure;
        return read;
    };
    // With the read failing, the store starts with empty lists and a provisional first launch, and
    // must not take the error for an absent file, which it would be free to create.
    StatsStore store(folder, r);
    std::vector<StatsStore::Property> seen;
    store.observe([&](StatsStore::Property p) { seen.push_back(p); });
    EXPECT_TRUE(store.events().empty());
    EXPECT_EQ(contents(file), before);

    store.recordRun(ModuleKind::cleanup, "junk", StorageKind::systemJunk, 1'000'000'000, 0);
    // A different error on the next attempt must change nothing: the file stays as it was and is
    // not moved aside as damaged either.
    failure = EACCES;
    clock.advance(seconds(60));
    store.recordScan("malware");
    EXPECT_EQ(contents(file), before);
    EXPECT_EQ(names(), std::vector<std::string>{"activity.json"});

    failure = 0;
    clock.advance(seconds(60));
    // This save reads the file successfully and merges. The event from the file comes first, then
    // the run recorded during the failure, then this one. The earlier first launch wins, and for
    // each scan name the later date wins.
    store.recordRun(ModuleKind::protection, "malware", StorageKind::none, 0, 1);
    ASSERT_EQ(store.events().size(), 3u);
    EXPECT_EQ(store.events()[0].id, kIdA);
    // One gigabyte of junk with no items gives 600 + 300 = 900 seconds, which identifies this as
    // the run recorded while the file could not be read.
    EXPECT_EQ(store.events()[1].secondsSaved, 900.0);
    EXPECT_EQ(store.events()[2].activity, "malware");
    EXPECT_EQ(store.firstLaunch(), dateFromReferenceSeconds(kNowReference - 365 * 86400.0));
    EXPECT_EQ(store.scanDates().at("malware"), dateFromReferenceSeconds(kNowReference + 60));  // ours is later
    EXPECT_EQ(store.scanDates().at("other"), dateFromReferenceSeconds(7.0));
    // The merge replaced the provisional first launch by the older one from the file, so observers
    // have to be told although no setter was called.
    EXPECT_NE(std::find(seen.begin(), seen.end(), StatsStore::Property::firstLaunch), seen.end());

    Json written = stored();
    ASSERT_EQ(written["events"].size(), 3u);
    EXPECT_EQ(written["events"][0]["id"], kIdA);
    EXPECT_EQ(written["firstLaunch"].get<double>(), kNowReference - 365 * 86400.0);
}

TEST_F(StatsStoreTest, AFileThatDisappearedAfterAReadErrorIsWrittenAfresh) {
    writeHistory(Json::array());
    auto r = runtime();
    bool failing = true;
    auto live = StatsStore::Runtime::live();
    r.readFile = [&](const std::string& path) {
        if (!failing) return live.readFile(path);
        return StatsStore::FileRead{StatsStore::FileRead::Status::failed, {}, EIO};
    };
    StatsStore store(folder, r);
    // Once the file is gone and reads work, the store finds nothing to merge and no old history to
    // protect, so the next save may create the file.
    fs::remove(file);
    failing = false;
    store.recordScan("malware");
    EXPECT_EQ(stored()["scanDates"]["malware"].get<double>(), kNowReference);
}

// The real thing: a history the process may not read (owned by someone else, mode 0600).
// As root the store runs in a child that has dropped to an unprivileged user; otherwise the
// file is simply made unreadable.
TEST_F(StatsStoreTest, AHistoryThatMayNotBeReadIsNeverOverwritten) {
    writeHistory(Json::array({event(kIdA, 10, "cleanup", "junk", 100, "systemJunk", 600)}));
    std::string before = contents(file);
    ::chmod(folder.c_str(), 0777);  // the store could write beside it
    ::chmod(file.c_str(), geteuid() == 0 ? 0600 : 0000);

    // Returns a code instead of using test assertions, because in the forked child a failed
    // assertion would only be recorded in the child's copy of memory.
    auto exercise = [&]() -> int {
        StatsStore store(folder, runtime());
        store.recordRun(ModuleKind::cleanup, "junk", StorageKind::systemJunk, 10, 1);
        store.recordScan("malware");
        return store.events().size() == 1 ? 0 : 1;
    };
    // Root can read a file whatever its mode, so removing permissions proves nothing there; a
    // process with another user is needed.
    if (geteuid() == 0) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit on every path, so it neither runs the parent's exit
        // handlers nor flushes copied output buffers a second time. Codes 90 and 91 mark a failed
        // setup, 1 a wrong event count and 0 success.
        if (child == 0) {
            // Groups go first and the user last, because giving up root also gives up the right to
            // change groups. All three user ids are set, including the real one, which access()
            // goes by.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                ::setresuid(65534, 65534, 65534) != 0)
                ::_exit(90);
            // Prove the fault is real in the child: the file must not be readable.
            if (::access(file.c_str(), R_OK) == 0 || errno != EACCES) ::_exit(91);
            ::_exit(exercise());
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit code, so this is checked before the code is read.
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
    } else {
        ASSERT_NE(::access(file.c_str(), R_OK), 0);
        ASSERT_EQ(exercise(), 0);
    }
    ::chmod(file.c_str(), 0600);
    // The mode was restored just before this, since an unreadable file would read back as an empty
    // string.
    EXPECT_EQ(contents(file), before);
    EXPECT_EQ(names(), std::vector<std::string>{"activity.json"});
}

TEST_F(StatsStoreTest, AFailedWriteKeepsMemoryAndTheNextSaveWritesEverything) {
    auto r = runtime();
    bool failing = false;
    auto live = StatsStore::Runtime::live();
    // The replacement throws as a full disk would. The flag is still false while the store is
    // built, so the fresh history does reach the file and only the later save fails.
    r.writeFile = [&](const std::string& path, std::string_view bytes) {
        if (failing) throw std::runtime_error("disk full");
        live.writeFile(path, bytes);
    };
    StatsStore store(folder, r);
    failing = true;
    store.recordRun(ModuleKind::cleanup, "junk", StorageKind::systemJunk, 10, 1);
    // The exception must not leave recordRun. The file still holds the empty history from
    // construction, while memory already has the event.
    EXPECT_EQ(stored()["events"].size(), 0u);
    EXPECT_EQ(store.events().size(), 1u);
    failing = false;
    store.recordRun(ModuleKind::cleanup, "junk", StorageKind::systemJunk, 20, 1);
    // Each save writes the whole history, so the event whose write failed is saved along with the
    // second one.
    EXPECT_EQ(stored()["events"].size(), 2u);
}

TEST_F(StatsStoreTest, TheDefaultFolderIsTheApplicationsDataFolder) {
    auto r = runtime();
    // The test does not create these nested folders, so they have to be made on the way to the
    // first write.
    std::string data = folder + "/home/.local/share/sorvanto";
    r.dataDirectory = [&] { return std::optional<std::string>(data); };
    StatsStore store(std::nullopt, r);
    EXPECT_EQ(store.fileURL(), data + "/activity.json");
    EXPECT_TRUE(fs::is_regular_file(store.fileURL()));
}

TEST_F(StatsStoreTest, WithoutApplicationSupportTheHistoryLivesInMemory) {
    auto r = runtime();
    int writes = 0;
    r.writeFile = [&](const std::string&, std::string_view) { ++writes; };
    // Neither the argument nor the runtime names a folder. The store then has an empty path and
    // must not call the write function, yet recording works as usual.
    StatsStore store(std::nullopt, r);
    store.recordRun(ModuleKind::cleanup, "junk", StorageKind::systemJunk, 10, 1);
    EXPECT_TRUE(store.fileURL().empty());
    EXPECT_EQ(store.events().size(), 1u);
    EXPECT_EQ(writes, 0);
}

TEST_F(StatsStoreTest, RecordsARunOnlyWhenItFreedBytesOrProcessedItems) {
    StatsStore store(folder, runtime());
    store.recordRun(ModuleKind::cleanup, "junk", StorageKind::systemJunk, 0, 0);
    // Negative bytes count as nothing freed, so with no items the run is dropped just like one
    // with zero bytes.
    store.recordRun(ModuleKind::cleanup, "junk", StorageKind::systemJunk, -5, 0);
    EXPECT_TRUE(store.events().empty());
    store.recordRun(ModuleKind::performance, "maintenance", StorageKind::none, 0, 3);
    ASSERT_EQ(store.events().size(), 1u);
    const auto& e = store.events()[0];
    EXPECT_EQ(e.module, ModuleKind::performance);
    EXPECT_EQ(e.storage, StorageKind::none);
    EXPECT_EQ(e.bytes, 0);
    // Maintenance is estimated per item: three items at 300 seconds each.
    EXPECT_EQ(e.secondsSaved, 900.0);
    EXPECT_EQ(e.date, clock.now());
    EXPECT_EQ(stored()["events"].size(), 1u);
}

TEST(StatsStoreEstimate, SecondsSavedByActivity) {
    struct Case {
        const char* activity;
        std::int64_t bytes;
        std::int64_t items;
        double seconds;
    };
    // Junk shows how the parts add up: 600 to start, 300 for each gigabyte and 10 for each item,
    // so 2 GB and 3 items give 600 + 600 + 30 = 1230. Malware stays at 1800 whatever was found,
    // and maintenance with no items saves nothing. A name the estimate does not know starts at 120
    // and gains 20 per item.
    const Case cases[] = {
        {"junk", 0, 0, 600},
        {"junk", 1'000'000'000, 0, 900},
        {"junk", 2'000'000'000, 3, 1230},
        {"malware", 0, 0, 1800},
        {"malware", 5'000'000'000, 40, 1800},
        {"spaceMap", 0, 2, 960},
        {"largeFiles", 0, 2, 420},
        {"maintenance", 0, 0, 0},
        {"maintenance", 0, 4, 1200},
        {"uninstall", 0, 2, 1200},
        {"privacy", 9, 9, 600},
        {"somethingElse", 0, 2, 160},
        {"Junk", 0, 0, 120},  // exact names only
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(StatsStore::estimatedSecondsSaved(c.activity, c.bytes, c.items), c.seconds) << c.activity;
    }
}

TEST_F(StatsStoreTest, SumsOverStorageKindsActivitiesAndTheLast30Days) {
    const double thirtyDays = 2'592'000;
    // The second event is one second older than the first, which pins the window: exactly 30 days
    // back still counts. It is left out of the recent sums but stays in the totals, giving 1100
    // against 100.
    writeHistory(Json::array({
        event(kIdA, kNowReference - thirtyDays, "cleanup", "junk", 100, "systemJunk", 10),       // exactly 30 days
        event(kIdB, kNowReference - thirtyDays - 1, "cleanup", "junk", 1000, "systemJunk", 20),  // just before
        event(kIdC, kNowReference - 5, "clutter", "largeFiles", 7, "cloud", 40),
    }));
    StatsStore store(folder, runtime());
    EXPECT_EQ(store.cleaned(StorageKind::systemJunk), 1100);
    EXPECT_EQ(store.cleaned(StorageKind::cloud), 7);
    EXPECT_EQ(store.cleaned(StorageKind::applications), 0);
    EXPECT_EQ(store.cleanedLast30Days(), 100);          // cloud left out
    EXPECT_DOUBLE_EQ(store.timeSavedLast30Days(), 50);  // cloud counted
    EXPECT_DOUBLE_EQ(store.timeSaved("junk"), 30);
    EXPECT_DOUBLE_EQ(store.timeSaved("largeFiles"), 40);
    // Activities are compared as whole names, so a prefix of "junk" matches nothing.
    EXPECT_DOUBLE_EQ(store.timeSaved("jun"), 0);
}

// The card shows the cleaned totals and the last 30 days side by side: the recent figure is
// never more than the totals, whichever kinds the runs were of.
TEST_F(StatsStoreTest, TheLast30DaysNeverExceedTheCleanedTotals) {
    writeHistory(Json::array({
        event(kIdA, kNowReference - 10, "cleanup", "junk", 100, "systemJunk", 10),
        // A maintenance run of an older history that freed space under no kind of its own.
        event(kIdB, kNowReference - 20, "performance", "maintenance", 4'500'000, "none", 30),
    }));
    StatsStore store(folder, runtime());
    // The three kinds that also count in the recent figure. It is a lambda so that the sum is
    // taken again after the run recorded below.
    const auto totals = [&store] {
        return store.cleaned(StorageKind::systemJunk) + store.cleaned(StorageKind::personalFiles) +
               store.cleaned(StorageKind::applications);
    };
    // The 4,500,000 bytes filed under no kind are in none of the three totals, so the recent
    // figure has to leave them out too.
    EXPECT_EQ(store.cleanedLast30Days(), 100);
    EXPECT_LE(store.cleanedLast30Days(), totals());
    // A maintenance run now (compacting Mail's index) counts in both.
    store.recordRun(ModuleKind::performance, "maintenance", StorageKind::none, 2'000'000, 1);
    // The run was passed with no kind but freed space, so the store files it under system junk:
    // 100 + 2,000,000. The loaded event of no kind is not refiled and still counts in neither
    // figure.
    EXPECT_EQ(store.cleaned(StorageKind::systemJunk), 2'000'100);
    EXPECT_EQ(store.cleanedLast30Days(), 2'000'100);
    EXPECT_EQ(store.cleanedLast30Days(), totals());
    // A run that freed nothing stays of no kind.
    store.recordRun(ModuleKind::protection, "malware", StorageKind::none, 0, 2);
    EXPECT_EQ(store.events().back().storage, StorageKind::none);
}

TEST_F(StatsStoreTest, ByteSumsSaturateInsteadOfWrappingAround) {
    // Two events of the largest signed 64-bit value cannot be added in that type, as signed
    // overflow is undefined in C++. The sum has to stop at the maximum.
    const auto most = std::numeric_limits<std::int64_t>::max();
    writeHistory(Json::array({
        event(kIdA, kNowReference, "cleanup", "junk", most, "systemJunk", 1),
        event(kIdB, kNowReference, "cleanup", "junk", most, "systemJunk", 1),
    }));
    StatsStore store(folder, runtime());
    EXPECT_EQ(store.cleaned(StorageKind::systemJunk), most);
    EXPECT_EQ(store.cleanedLast30Days(), most);
}

TEST_F(StatsStoreTest, TimeCurveFollowsDatesNotRecordingOrder) {
    {
        // With no events the curve still has two points, so whoever draws it gets a flat line.
        StatsStore empty(folder, runtime());
        EXPECT_EQ(empty.timeCurve(), (std::vector<double>{0, 0}));
    }
    writeHistory(Json::array({
        event(kIdB, 200, "cleanup", "other", 1, "none", 90),  // recorded first, dated later
        event(kIdA, 100, "cleanup", "other", 1, "none", 30),
    }));
    // The curve starts at 0 and adds a point per event, each the running sum divided by the total.
    // Sorted by date the savings are 30 and 90, so the points are 30/120 = 0.25 and 120/120 = 1.
    // In list order the middle point would be 0.75.
    EXPECT_EQ(StatsStore(folder, runtime()).timeCurve(), (std::vector<double>{0, 0.25, 1}));

    // Equal dates keep their list order; totals under one second are not scaled up.
    writeHistory(Json::array({
        event(kIdA, 100, "cleanup", "other", 1, "none", 0.5),
        event(kIdB, 100, "cleanup", "other", 1, "none", 0.25),
    }));
    // The total is 0.75, but the divisor does not go below 1, so the curve ends at 0.75.
    EXPECT_EQ(StatsStore(folder, runtime()).timeCurve(), (std::vector<double>{0, 0.5, 0.75}));

    // Savings that add up past the range of a double (a damaged file) still rise to 1.
    writeHistory(Json::array({
        event(kIdA, 100, "cleanup", "other", 1, "none", 1.7e308),
        event(kIdB, 200, "cleanup", "other", 1, "none", 1.7e308),
    }));
    // The plain sum would be infinity, and dividing by it would give 0 or not-a-number instead of
    // equal steps.
    EXPECT_EQ(StatsStore(folder, runtime()).timeCurve(), (std::vector<double>{0, 0.5, 1}));
}

TEST_F(StatsStoreTest, RecordScanKeepsOnlyTheLaterDate) {
    StatsStore store(folder, runtime());
    store.recordScan("malware");
    clock.advance(seconds(90));
    store.recordScan("malware");
    EXPECT_EQ(store.scanDates().size(), 1u);
    EXPECT_EQ(store.scanDates().at("malware"), clock.now());
    // The entry is replaced, not added to. The extra parentheses keep the braces together as one
    // macro argument.
    EXPECT_EQ(stored()["scanDates"], (Json{{"malware", kNowReference + 90}}));
}

TEST_F(StatsStoreTest, ObserversHearOnlyRealChangesButEveryAppend) {
    StatsStore store(folder, runtime());
    std::vector<StatsStore::Property> seen;
    auto token = store.observe([&](StatsStore::Property p) { seen.push_back(p); });
    using P = StatsStore::Property;

    // These equal the starting values, so observers stay silent, even though reporting a zero does
    // make the findings known.
    store.setPendingThreats(0);
    store.setOutdatedApps(0);
    store.setLastFindings({});
    EXPECT_TRUE(seen.empty());

    store.setPendingThreats(2);
    store.setPendingThreats(2);
    store.setOutdatedApps(1);
    store.setLastFindings(ModuleKind::cleanup, 10);
    store.setLastFindings(ModuleKind::cleanup, 10);
    // Replacing the whole map with equal content is no change, just like setting the same entry
    // twice.
    store.setLastFindings({{ModuleKind::cleanup, 10}});
    store.recordRun(ModuleKind::cleanup, "junk", StorageKind::systemJunk, 5, 1);
    store.recordRun(ModuleKind::cleanup, "junk", StorageKind::systemJunk, 5, 1);
    store.recordScan("malware");
    store.recordScan("malware");  // same moment: nothing changes
    // Repeated values were dropped, but the two identical runs each appear, because every recorded
    // run adds an event.
    EXPECT_EQ(seen, (std::vector<P>{P::pendingThreats, P::outdatedApps, P::lastFindings, P::events, P::events,
                                    P::scanDates}));
    EXPECT_EQ(store.pendingThreats(), 2);
    EXPECT_EQ(store.lastFindings().at(ModuleKind::cleanup), 10);

    // The counts and findings are saved together, apart from the history's own keys.
    EXPECT_FALSE(stored().contains("pendingThreats"));
    EXPECT_FALSE(stored().contains("lastFindings"));
    EXPECT_EQ(stored()["findings"]["pendingThreats"], 2);

    store.removeObserver(token);
    store.setPendingThreats(3);
    // The value did change from 2 to 3, so an observer still registered would have made this
    // seven.
    EXPECT_EQ(seen.size(), 6u);
}

TEST_F(StatsStoreTest, FindingsOutliveTheProcessThatFoundThem) {
    {
        StatsStore store(folder, runtime());
        EXPECT_FALSE(store.findingsKnown());
        EXPECT_FALSE(stored().contains("findings")) << "nothing is claimed before a scan reported it";
        // The value stays at zero, but known findings are tracked separately from the counts, so
        // that "nothing found" differs from "not scanned yet".
        store.setPendingThreats(0);  // a scan that found nothing is still knowledge
        EXPECT_TRUE(store.findingsKnown());
        store.setPendingThreats(4);
        store.setOutdatedApps(2);
        // Seven billion does not fit in 32 bits, so sizes must keep their 64-bit width through the
        // file.
        store.setLastFindings({{ModuleKind::cleanup, 7'000'000'000}, {ModuleKind::clutter, 12}});
    }
    StatsStore reopened(folder, runtime());
    EXPECT_TRUE(reopened.findingsKnown());
    EXPECT_EQ(reopened.pendingThreats(), 4);
    EXPECT_EQ(reopened.outdatedApps(), 2);
    EXPECT_EQ(reopened.lastFindings(),
              (std::map<ModuleKind, std::int64_t>{{ModuleKind::cleanup, 7'000'000'000}, {ModuleKind::clutter, 12}}));
}

TEST_F(StatsStoreTest, DamagedFindingsCostOnlyThemselves) {
    const Json events = Json::array({event(kIdA, kNowReference - 10, "cleanup", "junk", 100, "systemJunk", 600)});
    // The expected values after loading; sizes is the number of module entries that survive, not a
    // byte count.
    struct Case {
        const char* what;
        Json findings;
        int threats;
        int outdated;
        std::size_t sizes;
        bool known;
    };
    // A count that is negative or far out of range becomes 0, while 5,000,000,000 is cut to the
    // largest int. In the last case the text size and the unknown module are dropped and only
    // clutter remains. Findings that are an object count as known even when their values are bad;
    // a plain string does not.
    const Case cases[] = {
        {"not an object", Json("lots"), 0, 0, 0, false},
        {"negative and huge counts", Json{{"pendingThreats", -3}, {"outdatedApps", 1e30}}, 0, 0, 0, true},
        {"counts past int", Json{{"pendingThreats", 5'000'000'000LL}}, std::numeric_limits<int>::max(), 0, 0, true},
        {"unknown module and text size", Json{{"lastFindings", {{"cleanup", "big"}, {"nope", 5}, {"clutter", 9}}}}, 0,
         0, 1, true},
    };
    for (const auto& c : cases) {
        Json root{{"firstLaunch", kNowReference - 100}, {"events", events}, {"findings", c.findings}};
        put(file, root.dump());
        StatsStore store(folder, runtime());
        // The event must load in each case, as bad findings must not cost the history beside them.
        EXPECT_EQ(store.events().size(), 1u) << c.what;
        EXPECT_EQ(store.pendingThreats(), c.threats) << c.what;
        EXPECT_EQ(store.outdatedApps(), c.outdated) << c.what;
        EXPECT_EQ(store.lastFindings().size(), c.sizes) << c.what;
        EXPECT_EQ(store.findingsKnown(), c.known) << c.what;
        EXPECT_EQ(names(), (std::vector<std::string>{"activity.json"})) << c.what << ": nothing moved aside";
    }
}

TEST_F(StatsStoreTest, FindingsOfThisProcessWinOverAFileReadLater) {
    auto r = runtime();
    // The count drops on each read, so only the one made by the constructor fails and later ones
    // go to the real function.
    int failures = 1;
    auto live = r.readFile;
    r.readFile = [&](const std::string& path) {
        if (failures-- > 0) return StatsStore::FileRead{StatsStore::FileRead::Status::failed, "", EIO};
        return live(path);
    };
    Json root{{"firstLaunch", kNowReference - 100},
              {"events", Json::array()},
              {"findings", {{"pendingThreats", 9}, {"outdatedApps", 8}}}};
    put(file, root.dump());
    StatsStore store(folder, r);
    EXPECT_FALSE(store.findingsKnown());
    // Memory now holds 1 while the file still says 9, and the merge during this save must not
    // bring the 9 back.
    store.setPendingThreats(1);  // the first save reads the file again and merges it
    EXPECT_EQ(store.pendingThreats(), 1);
    // The file's 8 is not taken over although this process never reported outdated apps: once it
    // has findings of its own, they replace the file's as a whole rather than field by field.
    EXPECT_EQ(store.outdatedApps(), 0);
    EXPECT_EQ(stored()["findings"]["pendingThreats"], 1);
}
