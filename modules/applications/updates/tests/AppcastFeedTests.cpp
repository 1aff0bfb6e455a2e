/*
 * Checks how an RSS update feed becomes at most one release, first from strings in memory and then
 * over HTTPS from a loopback server. Small builders nest inside one another, enclosure() in item()
 * in feed(), and parse() or chosen() hands the finished document to the parser with a fixed system
 * version. Most tests are tables whose rows share one loop, and the streamed text names the row
 * that failed. Two tables call the note and date converters directly, another the architecture
 * scoring that settles ties between equal builds. The last tests share a fixture that owns the
 * server and the client.
 */
#include <gtest/gtest.h>

#include <stop_token>

#include "modules/applications/updates/AppcastFeed.h"
#include "modules/applications/updates/ArchitecturePreference.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/LoopbackHttpsServer.h"

namespace sorvanto {
namespace {

using AppUpdateSources::parseAppcastFeed;
using testsupport::CannedResponse;
using testsupport::LoopbackHttpsServer;

// The prologue lands between the XML declaration and the root element, the one place where a
// DOCTYPE may stand. Both arguments are pasted in unescaped, so callers can pass markup and also
// break the document on purpose.
std::string feed(const std::string& items, const std::string& prologue = "") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + prologue +
           "<rss version=\"2.0\" xmlns:sparkle=\"https://feeds.example/xml-namespaces/updates\">"
           "<channel><title>App</title>" +
           items + "</channel></rss>";
}

// Attributes are pasted in as raw text, so quotes inside them must already be part of the
// argument. The default address is https because a plain http one makes the parser drop the
// enclosure.
std::string enclosure(const std::string& attributes, const std::string& url = "https://dl.example/App.zip") {
    return "<enclosure url=\"" + url + "\" " + attributes + "/>";
}

std::string item(const std::string& body) { return "<item>" + body + "</item>"; }

// The system version is fixed at 14.5.0, and the minimum and maximum system cases below are
// written around that number. Changing it here shifts their expected results.
std::optional<AppcastRelease> parse(const std::string& document, const std::string& architecture = "arm64") {
    return parseAppcastFeed(document, "14.5.0", architecture);
}

// The display version of what the feed gives, or "none".
std::string chosen(const std::string& document, const std::string& architecture = "arm64") {
    // Folding "no release" into a string lets a table hold one expected value for both outcomes,
    // and a failed comparison prints it in readable form.
    auto release = parse(document, architecture);
    return release ? release->version : "none";
}

// tm counts years from 1900 and months from 0, so June 2025 is stored as 125 and 5. timegm reads
// the fields as UTC, where mktime would apply the machine's own time zone and make the expected
// dates vary by machine. Nothing here checks the range, so callers must pass dates that the clock
// can hold.
Date utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return std::chrono::system_clock::from_time_t(timegm(&parts));
}

// CDATA carries the HTML of the description through the XML parser as plain text, so its tags and
// &amp; are still there when the notes are converted. With a short version present it becomes both
// version and displayVersion, and 210 is kept as the build. The enclosure names no architecture or
// installation type, so the first comes from the item's hardwareRequirements and the second falls
// back to "application".
TEST(AppcastFeed, ReadsEveryFieldOfARelease) {
    std::string document = feed(item(
        "<title>Version 2.1</title>"
        "<pubDate>Tue, 10 Jun 2025 12:00:00 +0000</pubDate>"
        "<description><![CDATA[<ul><li>Fixed &amp; improved</li></ul><p>More</p>]]></description>"
        "<sparkle:version>210</sparkle:version>"
        "<sparkle:shortVersionString>2.1</sparkle:shortVersionString>"
        "<sparkle:minimumSystemVersion>13.0</sparkle:minimumSystemVersion>"
        "<sparkle:hardwareRequirements>arm64</sparkle:hardwareRequirements>" +
        enclosure("length=\"1234567\" type=\"application/octet-stream\" sparkle:edSignature=\"c2lnbmF0dXJl+/==\"")));
    AppcastRelease expected;
    expected.version = "2.1";
    expected.displayVersion = "2.1";
    expected.downloadURL = "https://dl.example/App.zip";
    expected.usesBuildNumbers = false;
    expected.pubDate = utc(2025, 6, 10, 12, 0, 0);
    expected.length = 1234567;
    expected.notes = "- Fixed & improved\nMore";
    expected.buildVersion = "210";
    expected.architecture = "arm64";
    expected.installationType = "application";
    expected.edSignature = "c2lnbmF0dXJl+/==";
    EXPECT_EQ(parse(document), expected);
}

// Item and enclosure disagree on purpose: build 1 against 300, short version 1.0 against 3.0,
// universal against arm64. The explicit "package" also wins over the .zip address, which would
// otherwise give "application".
TEST(AppcastFeed, EnclosureAttributesOverrideTheItemsElements) {
    std::string document =
        feed(item("<sparkle:version>1</sparkle:version><sparkle:shortVersionString>1.0</sparkle:shortVersionString>"
                  "<sparkle:hardwareRequirements>universal</sparkle:hardwareRequirements>" +
                  enclosure("sparkle:version=\"300\" sparkle:shortVersionString=\"3.0\" sparkle:arch=\"arm64\" "
                            "sparkle:installationType=\"package\"")));
    auto release = parse(document);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->version, "3.0");
    EXPECT_EQ(release->buildVersion, "300");
    EXPECT_EQ(release->architecture, "arm64");
    EXPECT_EQ(release->installationType, "package");
}

// An item that does not fit is skipped without spoiling the feed: "1.0" means the newer item was
// passed over and the older one taken, while "none" would mean the whole feed was refused. System
// bounds are inclusive, and 14.5 equals 14.5.0. A blank channel counts as no channel, but an empty
// short version rejects the item instead of falling back to its build. The os value is matched by
// case, so "macos" fits and "macOS" does not.
TEST(AppcastFeed, ItemFilters) {
    // v2 is a bare item body, so that a case can put more elements in front of it, while v1 is
    // already wrapped as a complete item.
    const std::string v2 = "<sparkle:version>2.0</sparkle:version>" + enclosure("");
    const std::string v1 = item("<sparkle:version>1.0</sparkle:version>" + enclosure(""));
    struct Case {
        const char* what;
        std::string newest;  // the body of the newer item; the older one always fits
        const char* expected;
    } cases[] = {
        {"fits", v2, "2.0"},
        {"needs a newer system", "<sparkle:minimumSystemVersion>15.0</sparkle:minimumSystemVersion>" + v2, "1.0"},
        {"minimum equals the system", "<sparkle:minimumSystemVersion>14.5</sparkle:minimumSystemVersion>" + v2, "2.0"},
        {"maximum below the system", "<sparkle:maximumSystemVersion>14.4</sparkle:maximumSystemVersion>" + v2, "1.0"},
        {"maximum equals the system", "<sparkle:maximumSystemVersion>14.5.0</sparkle:maximumSystemVersion>" + v2,
         "2.0"},
        {"beta channel", "<sparkle:channel>beta</sparkle:channel>" + v2, "1.0"},
        {"empty channel", "<sparkle:channel>  </sparkle:channel>" + v2, "2.0"},
        {"Intel only", "<sparkle:hardwareRequirements>x86_64</sparkle:hardwareRequirements>" + v2, "1.0"},
        {"no enclosure", "<sparkle:version>2.0</sparkle:version>", "1.0"},
        {"delta enclosure", "<sparkle:version>2.0</sparkle:version>" + enclosure("sparkle:deltaFrom=\"1.0\""), "1.0"},
        {"enclosure inside deltas",
         "<sparkle:version>2.0</sparkle:version><sparkle:deltas>" + enclosure("") + "</sparkle:deltas>", "1.0"},
        {"enclosure after deltas",
         "<sparkle:version>2.0</sparkle:version><sparkle:deltas>" + enclosure("sparkle:deltaFrom=\"1\"") +
             "</sparkle:deltas>" + enclosure(""),
         "2.0"},
        {"Windows enclosure", "<sparkle:version>2.0</sparkle:version>" + enclosure("sparkle:os=\"windows\""), "1.0"},
        {"capitalised macOS", "<sparkle:version>2.0</sparkle:version>" + enclosure("sparkle:os=\"macOS\""), "1.0"},
        {"macos", "<sparkle:version>2.0</sparkle:version>" + enclosure("sparkle:os=\"macos\""), "2.0"},
        {"plain http download", "<sparkle:version>2.0</sparkle:version>" + enclosure("", "http://dl.example/App.zip"),
         "1.0"},
        {"no url", "<sparkle:version>2.0</sparkle:version><enclosure length=\"1\"/>", "1.0"},
        {"unknown installation type",
         "<sparkle:version>2.0</sparkle:version>" + enclosure("sparkle:installationType=\"interactive-package\""),
         "1.0"},
        {"no version", enclosure(""), "1.0"},
        {"empty short version",
         "<sparkle:version>2.0</sparkle:version><sparkle:shortVersionString></sparkle:shortVersionString>" +
             enclosure(""),
         "1.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chosen(feed(item(c.newest) + v1)), c.expected) << c.what;
    }
}

// Candidates are ranked by build first, then by how well the architecture fits, then by their
// place in the feed. One item may offer several enclosures, and each competes on its own.
TEST(AppcastFeed, ChoosesByBuildThenArchitecture) {
    // The build number decides, whatever the short versions say.
    EXPECT_EQ(chosen(feed(item("<sparkle:version>120</sparkle:version><sparkle:shortVersionString>2.0"
                               "</sparkle:shortVersionString>" +
                               enclosure("")) +
                          item("<sparkle:version>119</sparkle:version><sparkle:shortVersionString>2.1"
                               "</sparkle:shortVersionString>" +
                               enclosure("")))),
              "2.0");
    // Both enclosures belong to build 5, so the architecture asked for is all that can tell them
    // apart. The one made for the other processor does not fit at all.
    std::string perArchitecture = feed(item("<sparkle:version>5</sparkle:version>" +
                                            enclosure("sparkle:arch=\"x86_64\"", "https://dl.example/intel.zip") +
                                            enclosure("sparkle:arch=\"arm64\"", "https://dl.example/arm.zip")));
    EXPECT_EQ(parse(perArchitecture, "arm64")->downloadURL, "https://dl.example/arm.zip");
    EXPECT_EQ(parse(perArchitecture, "x86_64")->downloadURL, "https://dl.example/intel.zip");
    // Three spellings of the architecture attribute are accepted: arch, cpuType and architecture.
    // On arm64 the enclosures score 2 (universal), 3 (exact) and 1 (nothing stated). The best one
    // sits in the middle, so taking the first or the last would fail.
    std::string universalFirst =
        feed(item("<sparkle:version>5</sparkle:version>" +
                  enclosure("sparkle:cpuType=\"universal\"", "https://dl.example/universal.zip") +
                  enclosure("sparkle:architecture=\"arm64\"", "https://dl.example/arm.zip") +
                  enclosure("", "https://dl.example/any.zip")));
    EXPECT_EQ(parse(universalFirst)->downloadURL, "https://dl.example/arm.zip");
    // Full ties keep the earlier release.
    std::string tie = feed(item("<sparkle:version>5</sparkle:version>" + enclosure("", "https://dl.example/a.zip")) +
                           item("<sparkle:version>5.0</sparkle:version>" + enclosure("", "https://dl.example/b.zip")));
    // Builds 5 and 5.0 compare as equal and neither enclosure states an architecture, so document
    // order is all that remains.
    EXPECT_EQ(parse(tie)->downloadURL, "https://dl.example/a.zip");
}

// Either version element is enough alone. A lone short version leaves the build empty, while a
// lone build also serves as the version and sets usesBuildNumbers. Text inside an element is
// trimmed, so " 812 " gives "812".
TEST(AppcastFeed, VersionsLengthsAndTypes) {
    auto shortOnly = parse(feed(item("<sparkle:shortVersionString>2.0</sparkle:shortVersionString>" + enclosure(""))));
    ASSERT_TRUE(shortOnly);
    EXPECT_FALSE(shortOnly->usesBuildNumbers);
    EXPECT_FALSE(shortOnly->buildVersion);
    auto buildOnly = parse(feed(item("<sparkle:version> 812 </sparkle:version>" + enclosure(""))));
    ASSERT_TRUE(buildOnly);
    EXPECT_TRUE(buildOnly->usesBuildNumbers);
    EXPECT_EQ(buildOnly->version, "812");
    EXPECT_EQ(buildOnly->buildVersion, "812");

    // A length is one optional sign followed by digits up to the end of the text, with no
    // trimming, so " 12" and "12.5" give no value. 9223372036854775807 is the largest 64-bit
    // signed value, and one more is dropped instead of wrapping. A bad length costs just this
    // field, since the release itself must still come back.
    struct Case {
        const char* length;
        std::optional<std::int64_t> expected;
    } lengths[] = {{"abc", std::nullopt},
                   {"-5", -5},
                   {"+7", 7},
                   {"+-7", std::nullopt},
                   {"12.5", std::nullopt},
                   {" 12", std::nullopt},
                   {"", std::nullopt},
                   {"9223372036854775807", INT64_MAX},
                   {"9223372036854775808", std::nullopt}};
    for (const auto& c : lengths) {
        auto release = parse(
            feed(item("<sparkle:version>1</sparkle:version>" + enclosure(std::string("length=\"") + c.length + "\""))));
        ASSERT_TRUE(release);
        EXPECT_EQ(release->length, c.expected) << c.length;
    }

    // Without an explicit installation type the extension in the URL's path decides, ignoring case
    // and the query: App.PKG and App.mpkg?x=1 are packages, while a path that ends in "pkg"
    // without a dot is not. Spelling out std::pair once lets the loop deduce the type of the other
    // braced rows.
    for (auto [url, type] : {std::pair{"https://dl.example/App.PKG", "package"},
                             {"https://dl.example/App.mpkg?x=1", "package"},
                             {"https://dl.example/App.dmg", "application"},
                             {"https://dl.example/pkg", "application"}}) {
        auto release = parse(feed(item("<sparkle:version>1</sparkle:version>" + enclosure("", url))));
        ASSERT_TRUE(release);
        EXPECT_EQ(release->installationType, type) << url;
    }
}

// Collected text is cleared when an inner element starts but not when it ends. The version goes
// from "1" to empty at the start of b, then to "ignored" and finally "ignored2". In the
// description the p is a real XML element, so its start discards the CDATA text, its end adds no
// line break, and just the outer whitespace is trimmed.
TEST(AppcastFeed, AnElementsValueIsTheTextAfterItsLastInnerStart) {
    auto release = parse(feed(item("<sparkle:version>1<b>ignored</b>2</sparkle:version>" + enclosure("") +
                                   "<description>\n  <![CDATA[first]]> <p>second</p>  tail \n</description>")));
    ASSERT_TRUE(release);
    EXPECT_EQ(release->version, "ignored2");
    EXPECT_EQ(release->notes, "second  tail");
}

// One problem anywhere voids the whole document, even after a complete item. Cutting ten
// characters off feed(good) ends it at "</chan", past the closed item, and still nothing may be
// returned. Declaring an entity is enough for refusal, used or not. In the nested case each level
// repeats the one before ten times, so &l9; would grow to a billion copies of "ha", about 2 GB.
// The binary row passes its length of 16 because the text contains zero bytes, which would
// otherwise end it early.
TEST(AppcastFeed, MalformedHostileOrForeignDocumentsGiveNothing) {
    const std::string good = item("<sparkle:version>2.0</sparkle:version>" + enclosure(""));
    struct Case {
        const char* what;
        std::string document;
    } cases[] = {
        {"truncated after a good item", feed(good).substr(0, feed(good).size() - 10)},
        {"two roots", feed(good) + "<rss/>"},
        {"internal entity",
         feed(item("<sparkle:version>&v;</sparkle:version>" + enclosure("")), "<!DOCTYPE rss [<!ENTITY v \"2.0\">]>")},
        {"declared but unused entity", feed(good, "<!DOCTYPE rss [<!ENTITY v \"2.0\">]>")},
        {"billion laughs", feed(item("<sparkle:version>&l9;</sparkle:version>" + enclosure("")),
                                "<!DOCTYPE rss [<!ENTITY l0 \"ha\">"
                                "<!ENTITY l1 \"&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;\">"
                                "<!ENTITY l2 \"&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;\">"
                                "<!ENTITY l3 \"&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;\">"
                                "<!ENTITY l4 \"&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;\">"
                                "<!ENTITY l5 \"&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;\">"
                                "<!ENTITY l6 \"&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;\">"
                                "<!ENTITY l7 \"&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;\">"
                                "<!ENTITY l8 \"&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;\">"
                                "<!ENTITY l9 \"&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;\">]>")},
        {"external entity",
         feed(item("<description>&x;</description><sparkle:version>2.0</sparkle:version>" + enclosure("")),
              "<!DOCTYPE rss [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>")},
        {"parameter entity", feed(good, "<!DOCTYPE rss [<!ENTITY % p SYSTEM \"https://evil.example/x.dtd\"> %p;]>")},
        {"undeclared entity", feed(item("<sparkle:version>&v;</sparkle:version>" + enclosure("")))},
        {"JSON", R"({"items":[{"version":"2.0","url":"https://dl.example/App.zip"}]})"},
        {"HTML page", "<!DOCTYPE html><html><body><p>Not found<br></body></html>"},
        {"Atom feed",
         "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry><title>2.0</title>"
         "<link href=\"https://dl.example/App.zip\"/></entry></feed>"},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
        {"empty", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(chosen(c.document), "none") << c.what;
    // A document type without declarations is fine.
    EXPECT_EQ(chosen(feed(good, "<!DOCTYPE rss>")), "2.0");
}

// Tag names match in any case and attributes are ignored. Entities are decoded once, so "&amp;lt;"
// becomes "&lt;" and not "<", and unknown ones such as &copy; stay as written. Text between "<"
// and a later ">" counts as a tag, which is why "a < b and c > d" loses its middle, while "<>" and
// an unclosed "<b" remain. Lines are trimmed, empty ones dropped, and U+2028 also ends a line. If
// nothing is left, the result is no value instead of an empty string.
TEST(AppcastFeed, PlainText) {
    struct Case {
        const char* html;
        std::optional<std::string> text;
    } cases[] = {
        {"<ul><li>Fixed &amp; improved</li></ul><p>More</p>", "- Fixed & improved\nMore"},
        {"<p> </p>", std::nullopt},
        {"", std::nullopt},
        {"<h2>New</h2>Faster<BR/>Smaller<br class=\"x\">Done", "New\nFaster\nSmaller\nDone"},
        {"<LI>one</li><li>two", "- one\n- two"},
        {"a < b and c > d", "a  d"},
        {"x <> y", "x <> y"},
        {"unclosed <b", "unclosed <b"},
        {"&amp;lt; &quot;q&quot; &#39;s&#39; a&nbsp;b &copy;", "&lt; \"q\" 's' a b &copy;"},
        {"\t line one \t\r\n\n  line\xC2\xA0two\xE2\x80\xA8three  ", "line one\nline\xC2\xA0two\nthree"},
    };
    for (const auto& c : cases) EXPECT_EQ(AppcastParser::plainText(c.html), c.text) << c.html;
    // Long runs of unclosed tags are read in one pass.
    std::string unclosed(4 << 20, '<');
    // All 4,194,304 characters come back, since no ">" closes any of them. Searching to the end
    // again from each "<" would take roughly 8.8 trillion steps, and the test would appear to
    // hang.
    EXPECT_EQ(AppcastParser::plainText(unclosed)->size(), unclosed.size());
}

// The offset is subtracted to reach UTC: 12:00 at -0700 is 19:00, and 12:00 at +05:30 is 06:30.
// Weekday, seconds and zone must be present, and nothing may follow the zone. The weekday is not
// compared with the date: 1 June 2025 was a Sunday, yet "Tuesday" is accepted. Days that do not
// exist, such as 31 June or 29 February 2019, are refused and not rolled into the next month.
TEST(AppcastFeed, PublicationDates) {
    struct Case {
        const char* text;
        std::optional<Date> date;
    } cases[] = {
        {"Tue, 10 Jun 2025 12:00:00 +0000", utc(2025, 6, 10, 12, 0, 0)},
        {"Tue, 10 Jun 2025 12:00:00 -0700", utc(2025, 6, 10, 19, 0, 0)},
        {"Tue, 10 Jun 2025 12:00:00 +05:30", utc(2025, 6, 10, 6, 30, 0)},
        {"Tue, 10 Jun 2025 12:00:00 GMT", utc(2025, 6, 10, 12, 0, 0)},
        {"Tuesday, 1 June 2025 02:03:04 UTC", utc(2025, 6, 1, 2, 3, 4)},
        {"Sat, 29 Feb 2020 23:59:59 Z", utc(2020, 2, 29, 23, 59, 59)},
        {"2025-06-10", std::nullopt},
        {"Tue, 10 Jun 2025 12:00:00", std::nullopt},
        {"Tue, 10 Jun 2025 12:00:00 +0000 trailing", std::nullopt},
        {"Tue, 10 Jun 2025 12:00 +0000", std::nullopt},
        {"Tue, 31 Jun 2025 12:00:00 +0000", std::nullopt},
        {"Fri, 29 Feb 2019 12:00:00 +0000", std::nullopt},
        {"Tue, 10 Jun 2025 24:00:00 +0000", std::nullopt},
        {"Tue, 10 Jun 2025 12:00:00 PST", std::nullopt},
        {"10 Jun 2025 12:00:00 +0000", std::nullopt},
        // The clock holds 1677-09-21 to 2262-04-11; dates outside it are refused, not wrapped.
        {"Fri, 11 Apr 2262 00:00:00 +0000", utc(2262, 4, 11, 0, 0, 0)},
        {"Sat, 12 Apr 2262 00:00:00 +0000", std::nullopt},
        {"Fri, 31 Dec 9999 23:59:59 +0000", std::nullopt},
        {"Wed, 22 Sep 1677 00:00:00 +0000", utc(1677, 9, 22, 0, 0, 0)},
        {"Mon, 20 Sep 1677 00:00:00 +0000", std::nullopt},
        {"Sat, 01 Jan 0000 00:00:00 +0000", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(AppcastParser::rfc822(c.text), c.date) << c.text;
}

// Scores run from 0 for no fit, through 1 for nothing stated and 2 for a build covering both
// processors, to 3 for an exact match. Names split at spaces, commas and semicolons, and repeats
// collapse, so "arm64 arm64;" still scores 3. An unknown name, or "universal" beside another name,
// brings the whole requirement to 0 even when the wanted processor is listed.
TEST(ArchitecturePreference, ScoresTheFit) {
    struct Case {
        std::optional<std::string> requirement;
        const char* architecture;
        int score;
    } cases[] = {
        {std::nullopt, "arm64", 1},
        {" \n\t", "arm64", 1},
        {"arm64", "arm64", 3},
        {"ARM64", "arm64", 3},
        {"arm64 arm64;", "arm64", 3},
        {"x86_64", "x86_64", 3},
        {"arm64", "x86_64", 0},
        {"x86_64", "arm64", 0},
        {"universal", "arm64", 2},
        {"Universal2", "x86_64", 2},
        {"x86_64, arm64", "arm64", 2},
        {"arm64;x86_64", "x86_64", 2},
        {"arm64, x86_64, ppc", "arm64", 0},
        {"universal arm64", "arm64", 0},
        {"arm64\tx86_64", "arm64", 0},  // a tab does not split
        {"i386", "x86_64", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppUpdateCompatibility::preference(c.requirement, c.architecture), c.score)
            << c.requirement.value_or("(none)") << " on " << c.architecture;
    }
}

// Reading feeds from a server ------------------------------------------------------------------

class AppcastDownload : public ::testing::Test {
protected:
    // Must stay declared before client: members are initialised in declaration order, and the
    // client's options read this server's CA certificate. GoogleTest builds a new fixture for each
    // test, so recorded requests do not carry over from one to the next.
    LoopbackHttpsServer server;
    HttpClient client{HttpClient::Options{server.caCertificatePem()}};
    // States no system bounds and no architecture, so the outcome does not hang on the machine
    // that runs the tests. It has a build but no short version, so 7.1 is reported as the version.
    const std::string document = feed(item("<sparkle:version>7.1</sparkle:version>" + enclosure("length=\"10\"")));

    // A failed download and a feed without a fitting release both come back as no value, so tests
    // that expect nothing must serve a valid feed if they want to show that the transfer was the
    // cause.
    std::optional<std::string> latest(const std::string& url) {
        auto release = AppUpdateSources::appcastLatest(url, client);
        return release ? std::optional(release->version) : std::nullopt;
    }
};

// A valid feed of exactly `size` bytes: its release followed by a comment as padding.
std::string feedOfSize(const std::string& document, std::size_t size) {
    // The padding goes in before the closing root tag, so the feed stays well formed, and a run of
    // "x" cannot form the "--" that XML forbids inside a comment. For a 400-byte document and size
    // 1000, head is 394 and padding 593: 394 + 4 + 593 + 3 + 6 = 1000. The size must be at least
    // the document's plus 7, or the unsigned subtraction wraps to a huge number.
    std::string head = document.substr(0, document.size() - std::string("</rss>").size());
    std::size_t padding = size - head.size() - std::string("<!---->").size() - std::string("</rss>").size();
    return head + "<!--" + std::string(padding, 'x') + "-->" + "</rss>";
}

TEST_F(AppcastDownload, ReadsAFeedAndFollowsSecureRedirects) {
    server.serve("/appcast.xml", {200, {{"Content-Type", "application/rss+xml"}}, document});
    server.redirect("/moved.xml", 301, server.localhostUrl("/appcast.xml"));
    EXPECT_EQ(latest(server.url("/appcast.xml")), "7.1");
    EXPECT_EQ(latest(server.url("/moved.xml")), "7.1");
    auto requests = server.requests("/appcast.xml");
    // Two requests are expected, one direct and one by way of /moved.xml. ASSERT ends the test
    // here on a mismatch, before requests[0] could index an empty list.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("User-Agent"), "Sorvanto");
}

// The 404 and 500 responses, like the plain server, carry a valid feed, so a refusal must come
// from the status or the scheme and not from the content. Text that is not a URL also has to end
// as no value.
TEST_F(AppcastDownload, GivesNothingForInsecureOrFailedResponses) {
    LoopbackHttpsServer plain(LoopbackHttpsServer::Options{.plainHttp = true});
    plain.serve("/appcast.xml", {200, {}, document});
    server.redirect("/to-plain.xml", 302, plain.url("/appcast.xml"));
    server.serve("/missing.xml", {404, {}, document});
    server.serve("/error.xml", {500, {}, document});
    server.serve("/empty.xml", {204, {}, ""});
    for (const std::string& url : {plain.url("/appcast.xml"), server.url("/to-plain.xml"), server.url("/missing.xml"),
                                   server.url("/error.xml"), server.url("/empty.xml"), std::string("not a url")}) {
        EXPECT_EQ(latest(url), std::nullopt) << url;
    }
    // An empty log shows that http was turned down before anything was sent, both as the starting
    // address and as the target of a redirect from https.
    EXPECT_TRUE(plain.requests().empty());
}

TEST_F(AppcastDownload, ReadsTheBodyOnlyUpToItsLimit) {
    // Read from the production constant, so the boundary cases move along with it if the limit
    // changes.
    const std::size_t limit = AppUpdateSources::kFeedBodyLimit;
    server.serve("/at-limit.xml", {200, {}, feedOfSize(document, limit)});
    // Valid feeds one byte too long: refused from the declared length, or while arriving.
    server.serve("/over-limit.xml", {200, {}, feedOfSize(document, limit + 1)});
    // A chunked response announces no total length, so the client can notice the extra byte only
    // by counting what arrives.
    CannedResponse undeclared{200, {}, feedOfSize(document, limit + 1), /*chunked=*/true};
    server.serve("/over-limit-chunked.xml", undeclared);
    EXPECT_EQ(latest(server.url("/at-limit.xml")), "7.1");
    EXPECT_EQ(latest(server.url("/over-limit.xml")), std::nullopt);
    EXPECT_EQ(latest(server.url("/over-limit-chunked.xml")), std::nullopt);
}

TEST_F(AppcastDownload, ACancelledTaskSendsNothing) {
    server.serve("/appcast.xml", {200, {}, document});
    std::stop_source stop;
    stop.request_stop();
    // latest() passes no stop token, so this scope is what carries the stop request to the
    // download. It has to be a named object that lives through the call, as a temporary would be
    // gone before the next line.
    concurrency::TaskScope scope({stop.get_token(), nullptr});
    EXPECT_EQ(latest(server.url("/appcast.xml")), std::nullopt);
    // Getting no release would also be the result if the answer were fetched and then thrown away.
    // The empty log shows that the stop takes effect before the request goes out.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace sorvanto
