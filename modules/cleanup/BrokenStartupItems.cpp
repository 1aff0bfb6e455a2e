#include "modules/cleanup/BrokenStartupItems.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

#include "cleaning/CleanupPerformer.h"
#include "model/SafetyGuard.h"
#include "platform/Localization.h"
#include "platform/UserHome.h"
#include "platform/concurrency/TaskContext.h"
#include "privileged/CommandRunner.h"

namespace sorvanto::BrokenStartupItems {

namespace {
constexpr const char* kLaunchctl = "/bin/launchctl";

std::string trimmed(const std::string& text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}
}  // namespace

Runtime::Runtime()
    : runningPID(livePID),
      bootout(liveBootout),
      loginItemsReadable([] { return true; }),
      // This platform keeps no shared legacy login-item list: the capture finds no entries.
      captureLoginItems([] { return std::vector<LegacyLoginItems::Entry>{}; }),
      removeLoginItem(BrokenStartupItems::removeLoginItem),
      trash([](const std::string& path) {
          CleanupPerformer::remove(path, DeletionMode::trash, platform::currentUserHome().value_or(""));
      }) {}

std::optional<std::int32_t> parsePID(const std::string& output) {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        line = trimmed(line);
        if (line.rfind("pid = ", 0) != 0) continue;
        const std::string rest = trimmed(line.substr(6));
        if (rest.empty()) continue;
        bool digits = true;
        std::size_t start = (rest[0] == '-' || rest[0] == '+') ? 1 : 0;
        if (start == rest.size()) continue;
        for (std::size_t i = start; i < rest.size(); ++i) digits = digits && rest[i] >= '0' && rest[i] <= '9';
        if (!digits) continue;
        errno = 0;
        char* end = nullptr;
        const long long value = std::strtoll(rest.c_str(), &end, 10);
        if (errno != 0 || value <= 0 || value > INT32_MAX) continue;
        return static_cast<std::int32_t>(value);
    }
    return std::nullopt;
}

std::optional<std::int32_t> livePID(const std::string& target) {
    const auto result = CommandRunner::run(kLaunchctl, {"print", target}, 5);
    if (result.status != 0) return std::nullopt;
    return parsePID(result.output);
}

void liveBootout(const std::string& target) { CommandRunner::run(kLaunchctl, {"bootout", target}, 10); }

bool isActionable(const LegacyLoginItems::Entry& entry) {
    if (entry.name.empty() || entry.name.find('\0') != std::string::npos) return false;
    if (entry.path.empty() || entry.path[0] != '/' || entry.path.find('\0') != std::string::npos) return false;
    return SafetyGuard::normalize(entry.path) == entry.canonicalPath &&
           SafetyGuard::resolveFully(entry.path) == entry.canonicalPath;
}

void removeLoginItem(const LegacyLoginItems::Entry& entry) {
    concurrency::checkCancellation();
    if (!isActionable(entry)) {
        throw LoginItemsError(LoginItemsError::Kind::scriptFailed,
                              tr("The login item path changed or cannot be verified. Scan again."));
    }
    // Neither route of the login list exists on this platform, so there is nothing to remove the
    // entry from: the removal is refused as the list's own route refuses it.
    throw LoginItemsError(LoginItemsError::Kind::scriptFailed, tr("The login item list is not available."));
}

}  // namespace sorvanto::BrokenStartupItems
