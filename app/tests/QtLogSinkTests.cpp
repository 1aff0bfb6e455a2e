// The core's log messages carried into Qt's logging: the category keeps its name, debug is off
// until a logging rule turns it on, warnings always pass.

#include <QLoggingCategory>

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/QtLogSink.h"

namespace sorvanto {
namespace {

struct Received {
    QtMsgType type;
    std::string category;
    std::string message;
    bool operator==(const Received&) const = default;
};

// A Qt message handler is a plain function pointer and can't capture the fixture, so the lines
// live in one static list. It outlasts each test, which is why SetUp empties it.
std::vector<Received>& received() {
    static std::vector<Received> lines;
    return lines;
}

void record(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // The category pointer in the context may be null, and building a std::string from null is
    // undefined, so null is recorded as an empty name.
    received().push_back({type, context.category ? context.category : "", message.toStdString()});
}

class QtLogSinkTest : public testing::Test {
protected:
    void SetUp() override {
        received().clear();
        previous_ = qInstallMessageHandler(record);
        QtLogSink::install();
    }
    void TearDown() override {
        logging::installSink({});
        // Filter rules and the message handler belong to the whole process, so they are reset here
        // to keep them from later tests.
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous_);
    }

private:
    QtMessageHandler previous_ = nullptr;
};

constexpr logging::Category kCategory{"sorvanto.sinktest"};

TEST_F(QtLogSinkTest, DebugIsOffUntilARuleTurnsItOn) {
    logging::debug(kCategory, "hidden {}", 1);
    logging::info(kCategory, "said {}", 2);
    logging::warning(kCategory, "warned {}", 3);
    QLoggingCategory::setFilterRules(QStringLiteral("sorvanto.sinktest.debug=true"));
    logging::debug(kCategory, "shown {}", 4);
    // setFilterRules replaces the earlier rules instead of adding to them, so the debug rule ends
    // here too.
    QLoggingCategory::setFilterRules(QStringLiteral("sorvanto.sinktest.warning=false"));
    logging::warning(kCategory, "silenced {}", 5);
    // The whole list is compared, so order counts and "hidden 1" and "silenced 5" must be absent.
    EXPECT_EQ(received(), (std::vector<Received>{{QtInfoMsg, "sorvanto.sinktest", "said 2"},
                                                 {QtWarningMsg, "sorvanto.sinktest", "warned 3"},
                                                 {QtDebugMsg, "sorvanto.sinktest", "shown 4"}}));
}

}  // namespace
}  // namespace sorvanto
