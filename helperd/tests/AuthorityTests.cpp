// The daemon's questions to the authorisation service, against a stand-in service on a private
// bus: what it asks (the peer as the kernel recorded it, the helper's action, no interaction)
// and how it reads the answers. Only a clear yes authorises; an error, silence or no service
// refuses.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "helperd/Authority.h"
#include "helperd/tests/HelperTestSupport.h"

using namespace sorvanto::HelperDaemon;
using namespace sorvanto::HelperDaemon::fixtures;

namespace {

using Answer = Authority::Answer;

class AuthorityQuestion : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the private bus is root's, as the system bus is to the daemon";
        folder = makeTemporaryFolder("helperd-authority", 0700);
        service.emplace(folder + "/bus", HELPERD_AUTHORITY, "allow");
        // This process, at the other end of a socket pair, stands for the peer.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        peer = PeerProcess::of(pair[0]);
        ASSERT_TRUE(peer);
    }
    void TearDown() override {
        service.reset();
        for (int fd : pair) {
            if (fd >= 0) ::close(fd);
        }
        if (!folder.empty()) removeTree(folder);
    }

    Authority::Decision ask(std::chrono::milliseconds limit = 30s) {
        return Authority::polkit(service->address(), limit).decide(*peer);
    }

    std::string folder;
    std::optional<AuthorityService> service;
    int pair[2] = {-1, -1};
    std::optional<PeerProcess> peer;
};

TEST_F(AuthorityQuestion, AsksAboutTheProcessThatConnectedWithoutInteraction) {
    EXPECT_EQ(ask().answer, Answer::authorized);
    const auto question = service->nextQuestion();
    ASSERT_TRUE(question);
    const Json expected = {
        {"kind", "unix-process"},
        {"subject",
         {{"pid", ::getpid()},
          {"start-time", *processStartTime(::getpid())},
          {"uid", ::geteuid()},
          {"pidfd", {{"pidfdPid", ::getpid()}}}}},
        {"action", "com.quendrel.sorvanto.helper.clean-system-caches"},
        {"details", Json::object()},
        {"flags", 0},
        {"cancellation", ""},
    };
    EXPECT_EQ(*question, expected);
    EXPECT_EQ(service->nextQuestion(0ms), std::nullopt) << "one question";
}

TEST_F(AuthorityQuestion, OnlyAClearYesAuthorises) {
    struct Case {
        const char* mode;
        Answer answer;
        std::size_t questions;
        bool problem;
    };
    const Case cases[] = {
        {"allow", Answer::authorized, 1, false},
        {"deny", Answer::refused, 1, false},
        // An administrator could authorise, but nobody is asked to.
        {"challenge", Answer::refused, 1, false},
        // A service that takes no process descriptor is asked again by pid and start time.
        {"no-pidfd", Answer::authorized, 2, false},
        {"fail", Answer::unavailable, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        service->setMode(c.mode);
        const auto decision = ask();
        EXPECT_EQ(decision.answer, c.answer);
        EXPECT_EQ(!decision.problem.empty(), c.problem) << decision.problem;
        std::vector<Json> questions;
        while (auto question = service->nextQuestion(questions.size() < c.questions ? 30s : 0ms)) {
            questions.push_back(*question);
        }
        ASSERT_EQ(questions.size(), c.questions);
        EXPECT_TRUE(questions.front()["subject"].contains("pidfd"));
        if (c.questions == 2) {
            EXPECT_FALSE(questions.back()["subject"].contains("pidfd"));
            EXPECT_EQ(questions.back()["subject"]["start-time"], *processStartTime(::getpid()));
        }
    }
}

TEST_F(AuthorityQuestion, NoServiceOrNoAnswerRefuses) {
    service->setMode("silent");
    auto decision = ask(200ms);
    EXPECT_EQ(decision.answer, Answer::unavailable);
    EXPECT_NE(decision.problem.find("The authorisation service could not decide"), std::string::npos);

    service->stop();  // the bus answers, nobody owns the service's name
    decision = ask();
    EXPECT_EQ(decision.answer, Answer::unavailable);
    EXPECT_FALSE(decision.problem.empty());

    decision = Authority::polkit("unix:path=" + folder + "/no-bus-here", 30s).decide(*peer);
    EXPECT_EQ(decision.answer, Answer::unavailable);
    EXPECT_NE(decision.problem.find(folder + "/no-bus-here"), std::string::npos) << decision.problem;
}

}  // namespace
