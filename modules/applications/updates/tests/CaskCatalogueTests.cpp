/*
 * Checks how Homebrew cask JSON is decoded, how one cask becomes a release offered for an
 * architecture and macOS major version, how an index matches installed applications to casks, and
 * how the catalogue client downloads, revalidates and caches the list. Small helpers build a
 * well-formed cask as JSON, so a case changes just the part it is about, and the selection tests
 * send that JSON through decodeCasks first. The client tests share a fixture that records
 * requests, reroutes them to a loopback HTTPS server and keeps the cache in a temporary folder.
 * The time is an argument of index(), so the hourly limit is tested without waiting.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "modules/applications/updates/CaskCatalogue.h"
#include "platform/Uuid.h"
#include "tests/support/LoopbackHttpsServer.h"

namespace sorvanto::HomebrewCasks {
namespace {

using json = nlohmann::json;
using testsupport::CannedResponse;
using testsupport::LoopbackHttpsServer;

// Lower case matters: the upper-case digest in ReleaseRules is expected to come out equal to this
// one.
const std::string kDigest(64, 'a');

// With the defaults this cask is offered on arm64 with macOS 14, so a test that alters one part
// knows that part caused the result. Without an app name, the token gives it: "alpha" installs
// "alpha.app". The version has a part after a comma, so a release made from it must say 1.2.3.
json caskJson(const std::string& token, const std::string& app = "") {
    return json{{"token", token},
                {"name", json::array({token})},
                {"version", "1.2.3,456"},
                {"url", "https://dl.example/" + token + ".zip"},
                {"sha256", kDigest},
                {"homepage", "https://" + token + ".example"},
                {"desc", "The " + token + " app"},
                {"auto_updates", true},
                {"artifacts",
                 json::array({json{{"app", json::array({app.empty() ? token + ".app" : app})}},
                              json{{"zap", json::array({json{{"trash", json::array({"~/Library/" + token})}}})}}})}};
}

// Throws instead of returning an empty result, so a mistake in a test's own JSON shows up with the
// JSON in the message and front() is reached only with one cask.
Cask decodeOne(const json& cask) {
    auto casks = decodeCasks(json::array({cask}).dump());
    if (!casks || casks->size() != 1) throw std::runtime_error("the cask did not decode: " + cask.dump());
    return casks->front();
}

// The defaults stand for Apple silicon on macOS 14, the system that the variations call "sonoma".
std::optional<Release> releaseOf(const json& cask, const std::string& architecture = "arm64", int major = 14) {
    return release(decodeOne(cask), architecture, major);
}

// Obtains a JSONValue by placing j in depends_on, a member that decodes in any shape, and reading
// it back. The decoding result is used unchecked, so j must be something the decoder accepts;
// nesting as deep as in the "deep read member" case is not.
JSONValue value(const json& j) {
    auto casks = decodeCasks(json::array({json{{"token", "t"}, {"depends_on", j}}}).dump());
    return casks->front().dependsOn.value_or(JSONValue());
}

// One wrong type in a member that is read rejects the whole list, while members that are not read
// may hold anything. Null and missing are alike for the optional members tried here, but the token
// must be there as text.
TEST(CaskDecoding, ReadMembersMustHaveTheirTypes) {
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        bool decodes;
    } cases[] = {
        {"as published", [](json&) {}, true},
        {"optional members null",
         [](json& c) { c["desc"] = nullptr, c["version"] = nullptr, c["artifacts"] = nullptr; }, true},
        {"optional members missing",
         [](json& c) {
             // Replaces the whole cask, which shows that the token is the only member a cask must
             // have.
             c = json{{"token", "t"}};
         },
         true},
        {"unread members of any type",
         [](json& c) {
             c["caveats"] = 5, c["conflicts_with"] = json{{"x", {1, 2}}};
         },
         true},
        {"version a number", [](json& c) { c["version"] = 1.5; }, false},
        {"token missing", [](json& c) { c.erase("token"); }, false},
        {"token null", [](json& c) { c["token"] = nullptr; }, false},
        {"token a number", [](json& c) { c["token"] = 7; }, false},
        {"deprecated a text", [](json& c) { c["deprecated"] = "yes"; }, false},
        {"artifacts an object",
         [](json& c) {
             c["artifacts"] = json{{"app", "A.app"}};
         },
         false},
        {"variations a list", [](json& c) { c["variations"] = json::array(); }, false},
        {"variation null",
         [](json& c) {
             // Null is accepted for an optional member of a cask, but not for a whole variation.
             c["variations"] = json{{"sonoma", nullptr}};
         },
         false},
        {"variation url a number",
         [](json& c) {
             c["variations"] = json{{"sonoma", {{"url", 1}}}};
         },
         false},
        {"variation unread member",
         [](json& c) {
             // The members of a variation follow the same rule as those of the cask: a url of the
             // wrong type fails above, an unread member of the wrong type does not matter.
             c["variations"] = json{{"sonoma", {{"caveats", 1}}}};
         },
         true},
        {"container and requirements of any shape",
         [](json& c) { c["container"] = 3, c["depends_on"] = json::array({"x"}); }, true},
    };
    for (const auto& c : cases) {
        json cask = caskJson("t");
        c.change(cask);
        EXPECT_EQ(decodeCasks(json::array({cask}).dump()).has_value(), c.decodes) << c.what;
    }
    // Lists nested 200 deep. The same value passes under the unread name x and fails under
    // depends_on, so the depth limit concerns values that are kept, not the document as a whole.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    struct Document {
        const char* what;
        std::string text;
        bool decodes;
    } documents[] = {
        {"empty list", "[]", true},
        {"an object", R"({"token":"t"})", false},
        {"a cask that is no object", R"([{"token":"t"}, "t2"])", false},
        {"a list inside the list", R"([[{"token":"t"}]])", false},
        {"truncated", R"([{"token":"t"})", false},
        {"invalid UTF-8", "[{\"token\":\"t\xff\"}]", false},
        {"deep unread member", "[{\"token\":\"t\",\"x\":" + deep + "}]", true},
        {"deep read member", "[{\"token\":\"t\",\"depends_on\":" + deep + "}]", false},
        {"empty", "", false},
    };
    // An empty list is a successful result with no casks in it, whereas an empty text is a
    // failure; has_value() tells the two apart. One bad element also fails the list, even after a
    // good one.
    for (const auto& d : documents) EXPECT_EQ(decodeCasks(d.text).has_value(), d.decodes) << d.what;

    Cask decoded = decodeOne(caskJson("t"));
    EXPECT_EQ(decoded.token, "t");
    EXPECT_EQ(decoded.version, "1.2.3,456");
    EXPECT_EQ(decoded.desc, "The t app");
    ASSERT_TRUE(decoded.artifacts);
    EXPECT_EQ((*decoded.artifacts)[0], JSONValue(JSONValue::Object{{"app", JSONValue::Array{"t.app"}}}));
}

TEST(JSONValueStrings, CollectsTextsButNotMemberNames) {
    // Texts are gathered at every depth in document order: x from a, y from the list under b, z
    // from the object inside that list. The names a, b and c and the number, boolean and null are
    // left out.
    JSONValue v = value(json{{"a", "x"}, {"b", {1, true, nullptr, "y", {{"c", "z"}}}}});
    EXPECT_EQ(v.strings(), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(value(json(1)), JSONValue(1.0));
    // A boolean and a number stay different kinds of value, even though true and 1 convert to each
    // other in C++.
    EXPECT_NE(value(json(true)), JSONValue(1.0));
    EXPECT_NE(value(json::array({1, 2})), value(json::array({2, 1})));
    EXPECT_EQ(value(json{{"a", 1}, {"b", 2}}), value(json{{"b", 2}, {"a", 1}}));
}

// The version is cut at commas, and a usable piece is trimmed of spaces and tabs: ",,3.1,x" skips
// two empty pieces and gives "3.1". A text without a digit, such as "beta", gives nothing, but the
// digit need not be an ASCII one.
TEST(CaskSelection, ShortVersion) {
    struct Case {
        std::optional<std::string> version;
        std::optional<std::string> expected;
    } cases[] = {
        {"5.2.1,1234", "5.2.1"},      {" 2.0 ", "2.0"},       {",,3.1,x", "3.1"},         {"latest", std::nullopt},
        {"LaTeSt", std::nullopt},     {"beta", std::nullopt}, {",", std::nullopt},        {"", std::nullopt},
        {std::nullopt, std::nullopt}, {"\t7\t", "7"},         {"v\xd9\xa3", "v\xd9\xa3"},  // an Arabic-Indic digit
        {"\n1.0", "\n1.0"},  // line breaks are not trimmed
    };
    for (const auto& c : cases) EXPECT_EQ(shortVersion(c.version), c.expected) << c.version.value_or("(none)");
}

// The system is macOS 14 in every case. Only the major number counts, so ">= 14.2" is met, and one
// match in a list is enough, as in "== 14 or 15". An unknown operator, a system name, an empty
// list or a bare text in place of the list means unsupported, while a macos or arch member of the
// wrong overall shape counts as no requirement. When both are given, both must hold.
TEST(CaskSelection, Requirements) {
    struct Case {
        json requirements;
        const char* architecture;
        bool supported;
    } cases[] = {
        {json{{"macos", {{">=", {"10.15"}}}}}, "arm64", true},
        {json{{"macos", {{"<=", {"13"}}}}}, "arm64", false},
        {json{{"macos", {{"==", {"14", "15"}}}}}, "arm64", true},
        {json{{"macos", {{">=", {"14.2"}}}}}, "arm64", true},
        {json{{"macos", {{">=", {"15"}}}}}, "arm64", false},
        {json{{"macos", {{">=", {".14"}}}}}, "arm64", true},
        {json{{"macos", {{">=", {"+12"}}}}}, "arm64", true},
        {json{{"macos", {{">=", {"ventura"}}}}}, "arm64", false},
        {json{{"macos", {{">=", json::array()}}}}, "arm64", false},
        {json{{"macos", {{">=", "12"}}}}, "arm64", false},
        {json{{"macos", {{">", {"12"}}}}}, "arm64", false},
        {json{{"macos", "12"}}, "arm64", true},  // not an object: no requirement
        {json{{"arch", {{{"type", "arm"}}}}}, "arm64", true},
        {json{{"arch", {{{"type", "arm"}}}}}, "x86_64", false},
        {json{{"arch", {{{"type", "intel"}}, "x", {{"type", 1}}}}}, "x86_64", true},
        {json{{"arch", json::array()}}, "arm64", false},
        {json{{"arch", "arm"}}, "x86_64", true},  // not a list: no requirement
        {json::object(), "arm64", true},
        {json::array({1}), "arm64", true},
        {json{{"macos", {{">=", {"12"}}}}, {"arch", {{{"type", "intel"}}}}}, "arm64", false},
    };
    for (const auto& c : cases) {
        JSONValue v = value(c.requirements);
        EXPECT_EQ(supports(&v, c.architecture, 14), c.supported) << c.requirements.dump() << " " << c.architecture;
    }
    // A null pointer stands for a cask without depends_on, which runs everywhere.
    EXPECT_TRUE(supports(nullptr, "arm64", 14));
}

// The name is the last path component, without a trailing slash. A target inside the app list
// renames the application before it, so one that comes first changes nothing. A target beside the
// list applies only when the list has a single application and the target ends in ".app" in lower
// case: "Sub/B.app" gives B.app, while "B" and "B.APP" are ignored. Entries of other types are
// skipped.
TEST(CaskSelection, ApplicationNames) {
    struct Case {
        json artifacts;
        std::vector<std::string> names;
    } cases[] = {
        {json::array({{{"app", {"A.app"}}}}), {"A.app"}},
        {json::array({{{"app", {"dir/A.app/"}}}}), {"A.app"}},
        {json::array({{{"app", {"A.app", {{"target", "B.app"}}}}}}), {"B.app"}},
        {json::array({{{"app", {{{"target", "B.app"}}, "A.app"}}}}), {"A.app"}},
        {json::array({{{"app", {"A.app"}}, {"target", "Sub/B.app"}}}), {"B.app"}},
        {json::array({{{"app", {"A.app"}}, {"target", "B"}}}), {"A.app"}},
        {json::array({{{"app", {"A.app"}}, {"target", "B.APP"}}}), {"A.app"}},
        {json::array({{{"app", {"A.app", "C.app"}}, {"target", "B.app"}}}), {"A.app", "C.app"}},
        {json::array({{{"app", {"A.app"}}}, {{"zap", {"x"}}}, {{"app", {"D.app", 3}}}}), {"A.app", "D.app"}},
        {json::array({{{"binary", {"a"}}}, "A.app", {{"app", "A.app"}}}), {}},
    };
    for (const auto& c : cases) {
        auto cask = decodeOne(json{{"token", "t"}, {"artifacts", c.artifacts}});
        EXPECT_EQ(appNames(*cask.artifacts), c.names) << c.artifacts.dump();
    }
}

TEST(CaskSelection, ReleaseRules) {
    // Each change works on a fresh copy of a cask that is offered, so cases cannot affect one
    // another and a refusal comes from the change alone.
    auto with = [](std::function<void(json&)> change) {
        json cask = caskJson("t");
        change(cask);
        return cask;
    };
    struct Case {
        const char* what;
        json cask;
        bool offered;
    } cases[] = {
        {"as published", caskJson("t"), true},
        {"no_check", with([](json& c) { c["sha256"] = "no_check"; }), false},
        {"63 digits", with([](json& c) { c["sha256"] = std::string(63, 'a'); }), false},
        {"a g", with([](json& c) { c["sha256"] = std::string(63, 'a') + "g"; }), false},
        {"no digest", with([](json& c) { c.erase("sha256"); }), false},
        {"latest", with([](json& c) { c["version"] = "latest"; }), false},
        {"no version", with([](json& c) { c.erase("version"); }), false},
        {"deprecated", with([](json& c) { c["deprecated"] = true; }), false},
        {"not deprecated", with([](json& c) { c["deprecated"] = false; }), true},
        {"disabled", with([](json& c) { c["disabled"] = true; }), false},
        {"container", with([](json& c) {
             // Any container description withdraws the release; the next case shows that null
             // counts as none.
             c["container"] = json{{"type", "zip"}};
         }),
         false},
        {"container null", with([](json& c) { c["container"] = nullptr; }), true},
        {"plain http", with([](json& c) { c["url"] = "http://dl.example/t.zip"; }), false},
        {"no url", with([](json& c) { c.erase("url"); }), false},
        {"a pkg too", with([](json& c) {
             // The app artifact is still present: a single pkg beside it is enough to refuse the
             // cask, and the same goes for an installer below.
             c["artifacts"].push_back({{"pkg", {"t.pkg"}}});
         }),
         false},
        {"an installer too", with([](json& c) {
             c["artifacts"].push_back({{"installer", {{{"manual", "x"}}}}});
         }),
         false},
        {"binary and zap only", with([](json& c) {
             // Both kinds are allowed next to an application, but without an app artifact there is
             // nothing to offer.
             c["artifacts"] = json::array({{{"binary", {"t"}}}, {{"zap", {"x"}}}});
         }),
         false},
        {"all replaceable kinds", with([](json& c) {
             // These kinds, together with the zap entry that caskJson adds, may accompany an
             // application. Neither their target nor an artifact that is plain text changes the
             // outcome.
             for (const char* kind :
                  {"uninstall", "binary", "manpage", "bash_completion", "zsh_completion", "fish_completion"}) {
                 c["artifacts"].push_back({{kind, {"x"}}, {"target", "y"}});
             }
             c["artifacts"].push_back("a text artifact");
         }),
         true},
        {"newer system needed", with([](json& c) {
             // releaseOf asks for macOS 14 by default, one below what this cask needs.
             c["depends_on"] = {{"macos", {{">=", {"15"}}}}};
         }),
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(releaseOf(c.cask).has_value(), c.offered) << c.what;

    // Upper-case digits are accepted and stored in lower case, so digests can be compared as plain
    // text.
    auto upper = releaseOf(with([](json& c) { c["sha256"] = std::string(64, 'A'); }));
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->sha256, kDigest);
    // Compares the whole release at once; the version has lost its ",456".
    EXPECT_EQ(releaseOf(caskJson("t")),
              (Release{"t", "1.2.3", "https://dl.example/t.zip", kDigest, "https://t.example", "The t app"}));
}

TEST(CaskSelection, PlatformVariations) {
    json variations = caskJson("t");
    // The bare system name is the key for Intel, and the prefix arm64_ marks the one for Apple
    // silicon. The ventura entry brings its own depends_on, which macOS 13 meets.
    variations["variations"] = {
        {"arm64_sonoma",
         {{"url", "https://dl.example/arm.zip"},
          {"sha256", std::string(64, 'b')},
          {"version", "9.0"},
          {"artifacts", {{{"app", {"Arm.app"}}}}}}},
        {"sonoma", {{"url", "https://dl.example/intel.zip"}}},
        {"ventura", {{"url", "https://dl.example/old.zip"}, {"depends_on", {{"macos", {{"==", {"13"}}}}}}}},
    };
    auto arm = releaseOf(variations, "arm64", 14);
    ASSERT_TRUE(arm);
    EXPECT_EQ(arm->downloadURL, "https://dl.example/arm.zip");
    EXPECT_EQ(arm->sha256, std::string(64, 'b'));
    EXPECT_EQ(arm->version, "9.0");
    auto intel = releaseOf(variations, "x86_64", 14);
    ASSERT_TRUE(intel);
    EXPECT_EQ(intel->downloadURL, "https://dl.example/intel.zip");
    EXPECT_EQ(intel->version, "1.2.3");  // what the variation does not give stays the cask's own
    EXPECT_EQ(releaseOf(variations, "x86_64", 13)->downloadURL, "https://dl.example/old.zip");
    // No variation fits arm64 on macOS 15, so the cask's own values apply.
    EXPECT_EQ(releaseOf(variations, "arm64", 15)->downloadURL, "https://dl.example/t.zip");
    // This cask has variations for Intel on other systems, so its own download is not assumed to
    // suit Intel on macOS 15; arm64 in the same position does fall back to it.
    EXPECT_FALSE(releaseOf(variations, "x86_64", 15)) << "Intel without a variation for its system";
    EXPECT_FALSE(releaseOf(variations, "x86_64", 16)) << "a system without a name";
    EXPECT_EQ(releaseOf(variations, "arm64", 16)->downloadURL, "https://dl.example/t.zip");

    json armOnly = caskJson("t");
    armOnly["variations"] = {{"arm64_sonoma", {{"url", "https://dl.example/arm.zip"}}},
                             {"x86_64_linux", {{"url", "https://dl.example/linux.zip"}}}};
    // Neither key is for Intel on macOS, as x86_64_linux does not count. Without such a key the
    // cask's own download serves x86_64 too.
    EXPECT_EQ(releaseOf(armOnly, "x86_64", 14)->downloadURL, "https://dl.example/t.zip");

    // The index names the application after the variation's artifacts.
    Index arm14({decodeOne(variations)}, "arm64", 14);
    // Names are indexed in lower case, so Arm.app is found under "arm.app". The variation's
    // artifacts replace the cask's own instead of adding to them, which is why t.app is absent.
    EXPECT_TRUE(arm14.byAppName.count("arm.app"));
    EXPECT_FALSE(arm14.byAppName.count("t.app"));
}

TEST(CaskIndex, FindsTheOneReleaseOfAnApplication) {
    // These two casks claim the same application, spelled in different case. The beta comes first
    // in the list, so picking the first match would give the wrong answer: the token without "@"
    // is preferred.
    json beta = caskJson("name@beta", "Name.app");
    json stable = caskJson("name", "name.APP");
    json first = caskJson("first", "Twin.app");
    // Only this one of the two Twin.app casks mentions the bundle identifier, and that mention
    // decides between them.
    first["artifacts"].push_back({{"uninstall", {{"quit", "com.example.twin"}}}});
    json second = caskJson("second", "Twin.app");
    json third = caskJson("third", "Both.app");
    json fourth = caskJson("fourth", "Both.app");
    // Both casks mention the same identifier, so it cannot decide and the lookup must find
    // nothing.
    for (json* c : {&third, &fourth}) c->at("artifacts").push_back({{"zap", {{"trash", {"com.example.both"}}}}});
    json onlyBeta = caskJson("solo@beta", "Solo.app");
    std::vector<Cask> casks;
    for (const json& c : {beta, stable, first, second, third, fourth, onlyBeta}) casks.push_back(decodeOne(c));
    Index index(casks, "arm64", 14);

    // Gives the token of the release found, or "none", so that every rule below reads as one line.
    auto lookup = [&](const std::string& path, const std::string& bundleID) {
        InstalledApp app;
        app.path = path;
        app.bundleID = bundleID;
        auto found = index.release(app);
        return found ? found->token : "none";
    };
    EXPECT_EQ(lookup("/Applications/Name.app", "com.example.name"), "name");
    // The path is reduced to its last component, ignoring case and a trailing slash.
    EXPECT_EQ(lookup("/Applications/NAME.app/", "com.example.name"), "name");
    EXPECT_EQ(lookup("/Applications/Twin.app", "com.example.twin"), "first");
    EXPECT_EQ(lookup("/Applications/Twin.app", "com.example.Twin"), "none");  // identifiers keep their case
    // Neither cask mentions this identifier, and the index gives no release instead of guessing.
    EXPECT_EQ(lookup("/Applications/Twin.app", "com.example.other"), "none");
    EXPECT_EQ(lookup("/Applications/Both.app", "com.example.both"), "none");
    // A "@" token is only passed over in favour of another cask. As the sole candidate it is used,
    // even without a bundle identifier to confirm it.
    EXPECT_EQ(lookup("/Applications/Solo.app", ""), "solo@beta");
    EXPECT_EQ(lookup("/Applications/Missing.app", ""), "none");
}

// The catalogue client against a server ----------------------------------------------------------

std::string catalogue(std::initializer_list<json> casks) { return json(casks).dump(); }

class CatalogClient : public ::testing::Test {
protected:
    // Declared before the client, because members are initialised in order and the client needs
    // this server's certificate to accept its connection.
    LoopbackHttpsServer server;
    HttpClient client{HttpClient::Options{server.caCertificatePem()}};
    // The unique parent keeps tests apart. The folder itself is not created here, so a test can
    // check that the catalogue creates it.
    std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("sorvanto-casks-" + platform::Uuid::make()) / "com.example.app";
    // Requests as the catalogue made them, before their URL is replaced. Failed attempts are
    // included.
    std::vector<HttpRequest> sent;
    bool networkDown = false;
    const Date start = std::chrono::system_clock::now();

    ~CatalogClient() override { std::filesystem::remove_all(directory.parent_path()); }

    // Each call makes a catalogue with nothing in memory but the same folder, which is how the
    // tests imitate a new process. The callback holds this, so networkDown can be switched after
    // the catalogue is made.
    Catalog catalog() {
        return Catalog(directory.string(), [this](const HttpRequest& request) {
            sent.push_back(request);
            if (networkDown) throw HttpError(HttpError::Kind::network, "down");
            // Only the URL changes in the copy; headers and limits go through as the catalogue set
            // them.
            HttpRequest local = request;
            local.url = server.url("/api/cask.json");
            return client.get(local);
        });
    }

    // The answer stays in place for later requests until the next call replaces it.
    void answer(int status, std::string body, testsupport::HeaderList headers = {}) {
        server.serve("/api/cask.json", {status, std::move(headers), std::move(body)});
    }

    // A missing file gives no value, which differs from a file that is empty.
    std::optional<std::string> file(const char* name) const {
        std::ifstream in(directory / name, std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Binary mode and the explicit size keep NUL bytes and line breaks exactly as given.
    void writeFile(const char* name, const std::string& content) const {
        std::filesystem::create_directories(directory);
        std::ofstream(directory / name, std::ios::binary | std::ios::trunc).write(content.data(), content.size());
    }

    static std::optional<std::string> ifNoneMatch(const HttpRequest& request) {
        for (const auto& [name, value] : request.headers) {
            if (name == "If-None-Match") return value;
        }
        return std::nullopt;
    }

    // Keeps apart having no index at all ("no index") and an index without a match ("none").
    static std::string token(const std::shared_ptr<const Index>& index, const std::string& app) {
        if (!index) return "no index";
        InstalledApp installed;
        installed.path = "/Applications/" + app;
        auto found = index->release(installed);
        return found ? found->token : "none";
    }
};

TEST_F(CatalogClient, DownloadsOnceAnHourAndRevalidatesWithTheETag) {
    const std::string body = catalogue({caskJson("alpha")});
    answer(200, body, {{"ETag", "W/\"v1\""}});
    Catalog casks = catalog();
    auto first = casks.index(start);
    EXPECT_EQ(token(first, "alpha.app"), "alpha");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, catalogURL());
    // The full header list is compared, which also proves that a first request without a cache is
    // unconditional.
    EXPECT_EQ(sent[0].headers, (HttpHeaders{{"User-Agent", "Sorvanto"}}));
    EXPECT_EQ(sent[0].idleTimeout, std::chrono::seconds(20));
    EXPECT_EQ(sent[0].maxBodyBytes, kCatalogueBodyLimit);
    EXPECT_EQ(file("homebrew-cask.json"), body);
    EXPECT_EQ(file("homebrew-cask.etag"), "W/\"v1\"");

    // Comparing pointers shows that the very same index is returned, not one built again from
    // equal data.
    EXPECT_EQ(casks.index(start + std::chrono::seconds(3599)), first);
    EXPECT_EQ(casks.index(start - std::chrono::hours(5)), first) << "a clock that went back";
    EXPECT_EQ(sent.size(), 1u);

    answer(304, "", {{"ETag", "W/\"v1\""}});
    // The hour is over at exactly 3600 seconds: 3599 still used memory, 3600 sends a request. The
    // 304 has no body, so the index in memory is kept.
    EXPECT_EQ(casks.index(start + std::chrono::seconds(3600)), first);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(ifNoneMatch(sent[1]), "W/\"v1\"");
    EXPECT_EQ(server.requests("/api/cask.json").back().header("If-None-Match"), "W/\"v1\"");
    // The 304 counts as an answer: the next hour needs none.
    EXPECT_EQ(casks.index(start + std::chrono::seconds(7199)), first);
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(CatalogClient, ANewProcessAsksConditionallyAndFallsBackToItsCache) {
    writeFile("homebrew-cask.json", catalogue({caskJson("cached")}));
    writeFile("homebrew-cask.etag", "\"c1\"");
    // The 304 says the stored body is current, so the index has to be built from the file.
    answer(304, "");
    Catalog fresh = catalog();
    EXPECT_EQ(token(fresh.index(start), "cached.app"), "cached");
    EXPECT_EQ(ifNoneMatch(sent.at(0)), "\"c1\"");

    // A second catalogue on the same folder, so the index can only come from disk once the network
    // is down.
    Catalog offline = catalog();
    networkDown = true;
    EXPECT_EQ(token(offline.index(start), "cached.app"), "cached");
    EXPECT_EQ(token(offline.index(start + std::chrono::seconds(1)), "cached.app"), "cached");
    // One request from the first catalogue and two from the offline one. Falling back to the cache
    // does not start the hour during which no request is made.
    EXPECT_EQ(sent.size(), 3u) << "without an answer, every call asks again";
}

TEST_F(CatalogClient, FailuresWithoutACacheGiveNoIndex) {
    // The body would decode, so the status alone is what rules it out.
    answer(500, catalogue({caskJson("alpha")}));
    Catalog casks = catalog();
    EXPECT_EQ(casks.index(start), nullptr);
    EXPECT_EQ(casks.index(start + std::chrono::seconds(1)), nullptr);
    EXPECT_EQ(sent.size(), 2u) << "nothing in memory to reuse";
    EXPECT_FALSE(file("homebrew-cask.json"));

    // A cached copy with a read member of the wrong type gives no index either.
    json broken = caskJson("alpha");
    broken["version"] = 2;
    writeFile("homebrew-cask.json", catalogue({broken}));
    // The server still answers 500, so an index could only have come from the file.
    EXPECT_EQ(catalog().index(start), nullptr);
}

TEST_F(CatalogClient, WithoutAnETagAUuidStandsForIt) {
    answer(200, catalogue({caskJson("alpha")}));
    Catalog casks = catalog();
    ASSERT_TRUE(casks.index(start));
    // Without an ETag from the server, a generated UUID is stored with the body, and the next
    // request sends it as If-None-Match like a real tag.
    auto tag = file("homebrew-cask.etag");
    ASSERT_TRUE(tag);
    EXPECT_TRUE(platform::Uuid::isValid(*tag)) << *tag;
    answer(304, "");
    EXPECT_TRUE(casks.index(start + std::chrono::hours(2)));
    EXPECT_EQ(ifNoneMatch(sent.at(1)), tag);
}

TEST_F(CatalogClient, ABodyThatDoesNotDecodeLeavesTheCacheAlone) {
    const std::string cached = catalogue({caskJson("cached")});
    writeFile("homebrew-cask.json", cached);
    writeFile("homebrew-cask.etag", "\"c1\"");
    json broken = caskJson("fresh");
    broken["version"] = 2;
    // One body is valid JSON with a wrong type, the other is not JSON at all; both arrive with
    // status 200.
    for (const std::string& body : {catalogue({broken}), std::string("<html>busy</html>")}) {
        answer(200, body, {{"ETag", "\"new\""}});
        EXPECT_EQ(token(catalog().index(start), "cached.app"), "cached");
        EXPECT_EQ(file("homebrew-cask.json"), cached);
        // The old tag must stay with the old body. With the new tag beside it, a later 304 would
        // confirm a body that the tag does not describe.
        EXPECT_EQ(file("homebrew-cask.etag"), "\"c1\"");
    }
}

TEST_F(CatalogClient, AStoredETagWithControlCharactersIsNeverSent) {
    writeFile("homebrew-cask.json", catalogue({caskJson("cached")}));
    answer(200, catalogue({caskJson("fresh")}), {{"ETag", "\"f1\""}});
    // Covers a line break followed by a header, a lone line feed, a lone carriage return, NUL,
    // escape and delete. The explicit length of 5 is needed because the NUL would otherwise end
    // the text.
    for (const std::string& hostile :
         {std::string("\"x\"\r\nX-Injected: 1"), std::string("\"x\"\n"), std::string("\"x\"\r"),
          std::string("\"x\0y\"", 5), std::string("\"\x1b[2J\""), std::string("\"\x7f\"")}) {
        // Written again in each round, since the download of the round before stored its own tag.
        writeFile("homebrew-cask.etag", hostile);
        sent.clear();
        Catalog casks = catalog();
        // The request goes out without a condition, so the full download is used although a cached
        // body exists.
        EXPECT_EQ(token(casks.index(start), "fresh.app"), "fresh");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_FALSE(ifNoneMatch(sent[0]));
        auto received = server.requests("/api/cask.json").back();
        EXPECT_FALSE(received.header("If-None-Match"));
        EXPECT_FALSE(received.header("X-Injected"));
    }
}

TEST_F(CatalogClient, BodiesAndCachedCopiesOverTheLimitAreNotUsed) {
    // A valid catalogue one byte over the limit, built once: large copies are slow.
    const std::string small = catalogue({caskJson("fresh")});
    // Drops the closing bracket, pads with spaces and puts the bracket back: (size - 1) + (limit -
    // size + 1) + 1 = limit + 1. Spaces are legal there, so only the length can cause a refusal.
    std::string oversized;
    oversized.reserve(kCatalogueBodyLimit + 1);
    oversized.append(small, 0, small.size() - 1);
    oversized.append(kCatalogueBodyLimit - small.size() + 1, ' ');
    oversized.push_back(']');
    ASSERT_EQ(oversized.size(), kCatalogueBodyLimit + 1);

    const std::string cached = catalogue({caskJson("cached")});
    writeFile("homebrew-cask.etag", "\"c1\"");
    writeFile("homebrew-cask.json", oversized);
    EXPECT_EQ(catalog().index(start), nullptr) << "an oversized cached copy is not read";
    // The unusable copy did not stop the catalogue from asking the server.
    EXPECT_EQ(sent.size(), 1u);

    writeFile("homebrew-cask.json", cached);
    answer(200, std::move(oversized), {{"ETag", "\"f1\""}});
    EXPECT_EQ(token(catalog().index(start), "cached.app"), "cached") << "an oversized download";
    EXPECT_EQ(file("homebrew-cask.etag"), "\"c1\"");
}

TEST_F(CatalogClient, TheETagIsKeptWithTheBodyItBelongsTo) {
    writeFile("homebrew-cask.etag", "\"old\"");
    // A folder where the body should go: the body cannot be stored.
    std::filesystem::create_directories(directory / "homebrew-cask.json" / "x");
    answer(200, catalogue({caskJson("fresh")}), {{"ETag", "\"new\""}});
    Catalog casks = catalog();
    EXPECT_EQ(token(casks.index(start), "fresh.app"), "fresh") << "the new index is used all the same";
    // A new tag without its body would be harmful: a later 304 would refer to a catalogue that is
    // not on disk.
    EXPECT_EQ(file("homebrew-cask.etag"), "\"old\"");
}

TEST_F(CatalogClient, CreatesItsFolderWhenItStoresTheFirstDownload) {
    answer(200, catalogue({caskJson("alpha")}));
    // Makes sure that the fixture has not already created the folder, or the checks below would
    // prove nothing.
    ASSERT_FALSE(std::filesystem::exists(directory));
    EXPECT_TRUE(catalog().index(start));
    EXPECT_TRUE(std::filesystem::is_regular_file(directory / "homebrew-cask.json"));
}

}  // namespace
}  // namespace sorvanto::HomebrewCasks
