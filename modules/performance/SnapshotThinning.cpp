/*
 * Supplies the arguments of the thinning command, picks snapshot names out of a listing and words
 * the error of a failed attempt; running the command itself is left to the caller.
 */
#include "modules/performance/SnapshotThinning.h"

#include "platform/Localization.h"
#include "privileged/PrivilegedRunner.h"

namespace sorvanto::SnapshotThinning {

namespace {

std::string_view trimmedHorizontal(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

const std::vector<std::string>& arguments() {
    static const std::vector<std::string> list{"thinlocalsnapshots", "/", std::to_string(1073741824LL),
                                               std::to_string(3)};
    return list;
}

// The prefix must stand at the very start of the trimmed line, so heading lines drop out and a
// listing without a match gives an empty vector.
std::vector<std::string> parseSnapshots(std::string_view text) {
    std::vector<std::string> names;
    for (auto line : PrivilegedRunner::splitLines(text)) {
        const auto trimmed = trimmedHorizontal(line);
        if (trimmed.rfind("com.apple.TimeMachine.", 0) == 0) names.emplace_back(trimmed);
    }
    return names;
}

// The description is built before the message is moved from; with the two steps swapped, the
// system's own text could be lost.
ThinError ThinError::failed(std::string message) {
    std::string description = message.empty() ? tr("The system could not thin the local snapshots.")
                                              : tr("The system could not thin the local snapshots: ") + message;
    return ThinError(std::move(message), description);
}

}  // namespace sorvanto::SnapshotThinning
