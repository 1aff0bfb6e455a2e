#pragma once
// Runs a folder of Qt Quick view tests (tst_*.qml) as quick_test_main_with_setup does. Under
// CI=true a skipped view test fails with its reason, as skipped GoogleTest tests do there: the
// run also logs in TAP to a temporary file, and every "# SKIP" line of it counts as a failure.
// The tests run on a home of their own (tests/support/main/PrivateHome.h).

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QtQuickTest/quicktest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/main/PrivateHome.h"

namespace sorvanto::quicktests {

inline bool strictAboutSkips() {
    const QByteArray ci = qgetenv("CI");
    return ci == "true" || ci == "TRUE" || ci == "True" || ci == "1";
}

inline int runQuickTests(int argc, char** argv, const char* name, const char* sourceDir, QObject* setup) {
    const testsupport::PrivateHome home;
    bool ownLogs = false;
    for (int i = 1; i < argc; ++i) ownLogs = ownLogs || std::strcmp(argv[i], "-o") == 0;
    if (!strictAboutSkips() || ownLogs) return quick_test_main_with_setup(argc, argv, name, sourceDir, setup);

    QTemporaryDir logs;
    if (!logs.isValid()) {
        std::fprintf(stderr, "%s: no temporary folder for the skip log\n", name);
        return 1;
    }
    const QByteArray tapLog = logs.filePath(QStringLiteral("run.tap")).toLocal8Bit() + ",tap";
    std::vector<std::string> arguments(argv, argv + argc);
    for (const char* extra : {"-o", tapLog.constData(), "-o", "-,txt"}) arguments.emplace_back(extra);
    std::vector<char*> pointers;
    for (auto& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    int failures =
        quick_test_main_with_setup(static_cast<int>(arguments.size()), pointers.data(), name, sourceDir, setup);

    QFile tap(logs.filePath(QStringLiteral("run.tap")));
    if (!tap.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s: the skip log was not written\n", name);
        return failures + 1;
    }
    while (!tap.atEnd()) {
        const QByteArray line = tap.readLine().trimmed();
        const int marker = line.indexOf(" # SKIP");
        if (!line.startsWith("ok ") || marker < 0) continue;
        // "ok 3 - Case::test_name() # SKIP reason"
        const int dash = line.indexOf(" - ");
        const QByteArray test = dash >= 0 && dash < marker ? line.mid(dash + 3, marker - dash - 3) : line.left(marker);
        std::printf("FAIL!  : %s::%s skipped under CI=true, where every test must run: %s\n", name, test.constData(),
                    line.mid(marker + 7).trimmed().constData());
        ++failures;
    }
    std::fflush(stdout);
    return failures;
}

}  // namespace sorvanto::quicktests
