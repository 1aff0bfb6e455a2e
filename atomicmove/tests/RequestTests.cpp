/*
 * Checks how a move request in JSON is accepted or refused, how a mode argument is read, and which
 * account may ask for which request. The request cases start from one valid object, changed by an
 * edit callback and serialised again, or from raw text where a JSON object could not hold the
 * input. The text goes to ValidateRequest with a fake account check and the real endpoint rules. A
 * refusal is read back from shared failure state, which has to be reset before a validation and
 * read straight after it. Since several rules share a code, the message and the order of the
 * checks are pinned as well.
 */
#include "atomicmove/Failure.h"
#include "atomicmove/Request.h"

#include <gtest/gtest.h>

namespace sorvanto::AtomicMove {
namespace {

using Json = nlohmann::json;

// The raw JSON texts in the table spell this home out by hand as "/Users/u", so a change here has
// to be made there too, or those rows fail in the account check instead of the rule they test.
const std::string kHome = "/Users/u";
// Spliced without escaping into raw JSON texts below, so it must contain no quote or backslash. It
// is built from kHome, which has to stay defined above it because both are initialised at run time
// in order of definition.
const std::string kQuarantine = kHome +
                                "/.local/share/sorvanto/Threat Quarantine/"
                                "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9/11111111-2222-3333-4444-555555555555.payload";
const std::string kOriginal = kHome + "/Documents/payload.bin";

// Returns a new object on each call, so one case's edit cannot leak into the next. It carries no
// "expected", which makes it a complete snapshot request but an incomplete move.
Json base() {
    return Json{{"version", 1},
                {"uid", 501},
                {"home", kHome},
                {"source", kOriginal},
                {"destination", kQuarantine},
                {"direction", "quarantine"}};
}

// The four strings a move must bring from its snapshot. The table breaks this object in one way at
// a time: a fifth key, a missing key, an empty value, a number.
Json expected() {
    return Json{{"sourceIdentity", "1:2:100644:501:20"},
                {"sourceParentIdentity", "1:3:40755:501:20"},
                {"destinationParentIdentity", "1:4:40700:501:20"},
                {"fingerprint", std::string(64, 'a')}};
}

// The account check accepts the request's own home for uid 501; the endpoint check runs the
// rules that need no file system.
RequestChecks fakeChecks() {
    RequestChecks checks;
    // The uid row with 4294967295 depends on this check: the number passes the range rule, then
    // differs from 501 here, so the row gets the account message and not the version-and-user one.
    checks.account = [](const Request& request) { return request.uid == 501 && request.home == kHome; };
    checks.endpoints = EndpointRules;
    return checks;
}

// Holds its own copies of the code and message, so a later reset of the failure state does not
// alter an outcome already returned. Both are empty for an accepted request.
struct ParseOutcome {
    bool accepted;
    std::string code;
    std::string message;
};

ParseOutcome validate(Mode mode, const std::string& text) {
    // Failure state outlives a single call. Without the reset, a refusal that set nothing would be
    // reported with the code of the case before it.
    ResetFailure();
    bool accepted = ValidateRequest(mode, text, fakeChecks()).has_value();
    return {accepted, accepted ? "" : FailureCode(), accepted ? "" : FailureMessage()};
}

// Applies the edit in place to a new base request and returns it as text, so the case passes
// through the parser as well as the field checks. A Json object keeps one value per key, which is
// why the repeated-key rows are written as raw text instead.
template <typename Edit>
std::string edited(Edit edit) {
    Json request = base();
    edit(request);
    return request.dump();
}

TEST(ValidateRequest, RefusesEachMalformedRequestWithItsCodeAndMessage) {
    const char* kObject = "A JSON object is required.";
    const char* kField = "An unsupported request field was supplied.";
    const char* kIdentity = "A version-one request for a non-root user is required.";
    const char* kAccount = "The request must match the real account home and requesting user.";
    const char* kPath = "Distinct canonical paths and a supported direction are required.";
    const char* kRecover = "Protected recovery only restores an authenticated quarantine payload.";
    const char* kGuards = "Invalid application process guards.";
    const char* kGuardPaths = "Application guards must be canonical paths.";
    const char* kSnapshotGiven = "Snapshot requests cannot supply an expected snapshot.";
    const char* kComplete = "A complete immutable snapshot is required for a move.";
    const char* kIncomplete = "The expected snapshot is incomplete.";

    // The guard list may hold 256 paths, App0 to App255; the longer list adds one more valid path,
    // so its length is the only thing that can refuse it.
    Json guards256 = Json::array();
    for (int i = 0; i < 256; ++i) guards256.push_back("/Applications/App" + std::to_string(i) + ".app");
    Json guards257 = guards256;
    guards257.push_back("/Applications/Last.app");

    // The text is an owned string because it is built at run time, while the other members point
    // to literals. A null code marks a row that must be accepted.
    struct Case {
        const char* name;
        Mode mode;
        std::string text;
        const char* code;  // nullptr: accepted
        const char* message;
    };
    // The number rows sit on the edges of the rules. Version 1.0 is accepted as equal to 1, while
    // true is refused although the JSON library could convert it to 1. For the uid, 4294967296 is
    // one past what 32 bits hold and fails at once. The repeated-key rows are refused even when
    // both values agree, but the same key in two different objects is no repetition.
    const Case cases[] = {
        {"valid snapshot", Mode::snapshot, base().dump(), nullptr, nullptr},
        {"array", Mode::snapshot, "[1,2]", "request", kObject},
        {"string", Mode::snapshot, "\"text\"", "request", kObject},
        {"malformed", Mode::snapshot, "{\"version\":1", "request", kObject},
        {"trailing text", Mode::snapshot, base().dump() + " x", "request", kObject},
        {"repeated key", Mode::snapshot,
         R"({"version":1,"uid":501,"uid":501,"home":"/Users/u","source":"/a/b","destination":"/a/c","direction":"restore"})",
         "request", kObject},
        {"repeated key inside", Mode::snapshot,
         R"({"version":1,"uid":501,"home":"/Users/u","source":")" + kOriginal + R"(","destination":")" + kQuarantine +
             R"(","direction":"quarantine","ownerProof":{"appPath":"/a","appPath":"/b"}})",
         "request", kObject},
        {"same keys in two objects", Mode::snapshot,
         R"({"version":1,"uid":501,"home":"/Users/u","source":")" + kOriginal + R"(","destination":")" + kQuarantine +
             R"(","direction":"quarantine","ownerProof":{"uid":1}})",
         nullptr, nullptr},
        {"extra key", Mode::snapshot, edited([](Json& r) { r["extra"] = 1; }), "request", kField},
        {"version true", Mode::snapshot, edited([](Json& r) { r["version"] = true; }), "identity", kIdentity},
        {"version 2", Mode::snapshot, edited([](Json& r) { r["version"] = 2; }), "identity", kIdentity},
        {"version missing", Mode::snapshot, edited([](Json& r) { r.erase("version"); }), "identity", kIdentity},
        {"version 1.0", Mode::snapshot,
         R"({"version":1.0,"uid":501,"home":"/Users/u","source":")" + kOriginal + R"(","destination":")" + kQuarantine +
             R"(","direction":"quarantine"})",
         nullptr, nullptr},
        {"uid true", Mode::snapshot, edited([](Json& r) { r["uid"] = true; }), "identity", kIdentity},
        {"uid 0", Mode::snapshot, edited([](Json& r) { r["uid"] = 0; }), "identity", kIdentity},
        {"uid -1", Mode::snapshot, edited([](Json& r) { r["uid"] = -1; }), "identity", kIdentity},
        {"uid 501.5", Mode::snapshot, edited([](Json& r) { r["uid"] = 501.5; }), "identity", kIdentity},
        {"uid 2^32", Mode::snapshot, edited([](Json& r) { r["uid"] = 4294967296ull; }), "identity", kIdentity},
        {"uid as text", Mode::snapshot, edited([](Json& r) { r["uid"] = "501"; }), "identity", kIdentity},
        {"uid largest", Mode::snapshot, edited([](Json& r) { r["uid"] = 4294967295ull; }), "identity", kAccount},
        {"capital Q", Mode::snapshot, edited([](Json& r) { r["direction"] = "Quarantine"; }), "path", kPath},
        {"same paths", Mode::snapshot, edited([](Json& r) { r["destination"] = kOriginal; }), "path", kPath},
        {"relative source", Mode::snapshot, edited([](Json& r) { r["source"] = "Documents/x"; }), "path", kPath},
        {"home with slash", Mode::snapshot, edited([](Json& r) { r["home"] = kHome + "/"; }), "path", kPath},
        {"missing destination", Mode::snapshot, edited([](Json& r) { r.erase("destination"); }), "path", kPath},
        {"other home", Mode::snapshot, edited([](Json& r) { r["home"] = "/Users/v"; }), "identity", kAccount},
        {"recover quarantine", Mode::recover, base().dump(), "privilegedRecovery", kRecover},
        {"endpoint outside", Mode::snapshot, edited([](Json& r) { r["source"] = "/tmp/x"; }), "scope",
         "The original path is outside the supported application and user locations."},
        {"endpoint protected", Mode::snapshot, edited([](Json& r) { r["source"] = "/etc/passwd"; }), "protected",
         "A protected system path cannot be moved."},
        {"256 guards", Mode::snapshot, edited([&](Json& r) { r["blockedApplicationPaths"] = guards256; }), nullptr,
         nullptr},
        {"257 guards", Mode::snapshot, edited([&](Json& r) { r["blockedApplicationPaths"] = guards257; }), "request",
         kGuards},
        {"guards null", Mode::snapshot, edited([](Json& r) { r["blockedApplicationPaths"] = nullptr; }), "request",
         kGuards},
        {"guards object", Mode::snapshot, edited([](Json& r) { r["blockedApplicationPaths"] = Json::object(); }),
         "request", kGuards},
        {"guard relative", Mode::snapshot, edited([](Json& r) {
             // The valid path comes first, so a check that looked at the first entry alone would
             // wrongly accept this list.
             r["blockedApplicationPaths"] = Json::array({"/Applications/A.app", "B.app"});
         }),
         "request", kGuardPaths},
        {"guard number", Mode::snapshot, edited([](Json& r) { r["blockedApplicationPaths"] = Json::array({1}); }),
         "request", kGuardPaths},
        {"snapshot with expected", Mode::snapshot, edited([](Json& r) { r["expected"] = expected(); }), "request",
         kSnapshotGiven},
        {"snapshot with null expected", Mode::snapshot, edited([](Json& r) { r["expected"] = nullptr; }), "request",
         kSnapshotGiven},
        {"move without expected", Mode::move, base().dump(), "request", kComplete},
        {"move with null expected", Mode::move, edited([](Json& r) { r["expected"] = nullptr; }), "request", kComplete},
        {"move with five keys", Mode::move, edited([](Json& r) {
             // All four required values are present, so the fifth key alone causes the refusal.
             r["expected"] = expected();
             r["expected"]["extra"] = "x";
         }),
         "request", kComplete},
        {"move with three keys", Mode::move, edited([](Json& r) {
             r["expected"] = expected();
             r["expected"].erase("fingerprint");
         }),
         "request", kComplete},
        {"move with an empty value", Mode::move, edited([](Json& r) {
             // The number of keys is right here, so the request passes the completeness rule and
             // is stopped by the check of the values, which has a message of its own.
             r["expected"] = expected();
             r["expected"]["fingerprint"] = "";
         }),
         "request", kIncomplete},
        {"move with a number", Mode::move, edited([](Json& r) {
             r["expected"] = expected();
             r["expected"]["sourceIdentity"] = 5;
         }),
         "request", kIncomplete},
        {"move with four unknown keys", Mode::move, edited([](Json& r) {
             // Four non-empty strings satisfy the count but not the names. The "incomplete"
             // message shows that the names are looked up after the keys have been counted.
             r["expected"] = Json{{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}};
         }),
         "request", kIncomplete},
        {"valid move", Mode::move, edited([](Json& r) { r["expected"] = expected(); }), nullptr, nullptr},
        {"recover without expected", Mode::recover, edited([](Json& r) {
             // Recovery accepts only the restore direction, where the quarantined payload is the
             // source. Paths and direction therefore have to change together, or the endpoint
             // rules would see a payload on the wrong side.
             std::swap(r["source"], r["destination"]);
             r["direction"] = "restore";
         }),
         nullptr, nullptr},
        {"recover with a bad expected", Mode::recover, edited([](Json& r) {
             std::swap(r["source"], r["destination"]);
             r["direction"] = "restore";
             // Recovery may leave "expected" out, but once it is given it has to be whole, as for
             // a move.
             r["expected"] = Json::array();
         }),
         "request", kComplete},
        // Fields checked later, when they are used.
        {"null permit", Mode::move, edited([](Json& r) {
             r["expected"] = expected();
             r["permitPath"] = nullptr;
         }),
         nullptr, nullptr},
        {"null owner proof", Mode::snapshot, edited([](Json& r) { r["ownerProof"] = nullptr; }), nullptr, nullptr},
    };
    for (const Case& c : cases) {
        ParseOutcome outcome = validate(c.mode, c.text);
        EXPECT_EQ(outcome.accepted, c.code == nullptr) << c.name << ": " << outcome.message;
        // Accepted rows have no code or message, and comparing a std::string with a null pointer
        // is undefined, so the texts are compared for refused rows alone.
        if (c.code) {
            EXPECT_EQ(outcome.code, c.code) << c.name;
            EXPECT_EQ(outcome.message, c.message) << c.name;
        }
    }
}

TEST(ValidateRequest, KeepsTheFieldsItChecked) {
    Json request = base();
    // Deliberately not in alphabetical order, so that sorting the guards while parsing would show
    // up in the comparison below.
    request["blockedApplicationPaths"] = Json::array({"/Applications/B.app", "/Applications/A.app"});
    request["permitPath"] = "/Users/u/permit";
    request["ownerProof"] = Json{{"appPath", "/Applications/A.app"}};
    request["expected"] = expected();
    // This test calls ValidateRequest directly, because validate() discards the parsed request, so
    // it has to do the reset itself.
    ResetFailure();
    std::optional<Request> parsed = ValidateRequest(Mode::move, request.dump(), fakeChecks());
    // Fatal, because the lines after it dereference the optional.
    ASSERT_TRUE(parsed) << FailureMessage();
    EXPECT_EQ(parsed->uid, 501u);
    EXPECT_EQ(parsed->direction, Direction::quarantine);
    // For a quarantine the destination is the quarantine end and the source the original end; a
    // restore has them the other way round.
    EXPECT_EQ(parsed->quarantineEndpoint(), kQuarantine);
    EXPECT_EQ(parsed->originalEndpoint(), kOriginal);
    EXPECT_EQ(parsed->blockedApplicationPaths,
              (std::vector<std::string>{"/Applications/B.app", "/Applications/A.app"}));
    // The permit is kept as raw JSON and not as a string, which fits the table row where a null
    // permit passes this stage.
    EXPECT_EQ(parsed->permitPath, Json("/Users/u/permit"));
    EXPECT_EQ(parsed->expected->fingerprint, std::string(64, 'a'));
    EXPECT_EQ(parsed->ownerProof, request["ownerProof"]);
}

// Each request here breaks two rules at once, so the refusal that comes back tells which rule ran
// first.
TEST(ValidateRequest, ChecksRunInTheirOrder) {
    // An unsupported key wins over a bad version; a bad version over a bad path.
    EXPECT_EQ(validate(Mode::snapshot, edited([](Json& r) {
                           r["x"] = 1;
                           r["version"] = 2;
                       }))
                  .message,
              "An unsupported request field was supplied.");
    // Home and uid stay valid, since a failed account check would report "identity" too and hide
    // which rule had answered.
    EXPECT_EQ(validate(Mode::snapshot, edited([](Json& r) {
                           r["version"] = 2;
                           r["source"] = "x";
                       }))
                  .code,
              "identity");
    // The account is checked before the recovery direction and the endpoints.
    EXPECT_EQ(validate(Mode::recover, edited([](Json& r) { r["home"] = "/Users/v"; })).code, "identity");
}

// The match is exact: a different case, missing dashes or an empty argument yields no mode instead
// of a default.
TEST(ModeFromArgument, KnowsExactlyThreeModes) {
    EXPECT_EQ(ModeFromArgument("--snapshot"), Mode::snapshot);
    EXPECT_EQ(ModeFromArgument("--move"), Mode::move);
    EXPECT_EQ(ModeFromArgument("--recover"), Mode::recover);
    EXPECT_FALSE(ModeFromArgument("--Move"));
    EXPECT_FALSE(ModeFromArgument("move"));
    EXPECT_FALSE(ModeFromArgument(""));
}

// The request's account is the one that authorised the run: a process of an account asks for
// itself; root started through the authorisation prompt for the account that was asked; root
// started otherwise for any account.
TEST(AuthorisedFor, TiesTheRequestToTheAccountThatAuthorisedIt) {
    // A null record means that no prompt was used, which lets root act for any account. An empty
    // record is different: it counts as a prompt whose account cannot be read, and is refused.
    struct Case {
        const char* what;
        uid_t requested, real, effective;
        const char* prompted;
        bool authorised;
    } cases[] = {
        {"a user for itself", 501, 501, 501, nullptr, true},
        {"a user for another", 502, 501, 501, nullptr, false},
        {"a user with another effective id", 501, 501, 502, nullptr, false},
        {"a prompt for the account asked", 501, 0, 0, "501", true},
        {"a prompt for another account", 502, 0, 0, "501", false},
        {"a prompt root answered itself", 502, 0, 0, "0", true},
        {"root without a prompt", 502, 0, 0, nullptr, true},
        {"root with an empty record", 502, 0, 0, "", false},
        {"a record that is no id", 501, 0, 0, "501 ", false},
        {"a negative record", 501, 0, 0, "-1", false},
        {"a record past the largest id", 501, 0, 0, "4294967296", false},
        {"root's effective id with a user's real id", 502, 501, 0, nullptr, false},
        {"root's effective id for the real user", 501, 501, 0, "502", true},
    };
    // Two malformed records would do harm if read loosely. "501 " would give 501 if parsing
    // stopped at the space, and so match the request. "4294967296" would wrap to 0 in 32 bits, and
    // a record of 0 is accepted for any account. In the last row the real id is 501, not root, so
    // the record "502" plays no part and the request for 501 passes.
    for (const Case& c : cases) {
        EXPECT_EQ(AuthorisedFor(c.requested, c.real, c.effective, c.prompted), c.authorised) << c.what;
    }
}

}  // namespace
}  // namespace sorvanto::AtomicMove
