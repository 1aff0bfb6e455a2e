#include "platform/LocalSnapshots.h"

// The strict forms of the names a snapshot tool gives, apart from the listing itself: the helper
// daemon's reply is checked by them wherever it is read, and nothing here runs a tool.

namespace sorvanto::platform::LocalSnapshots {

namespace {

bool isDigits(std::string_view text, std::size_t most) {
    if (text.empty() || text.size() > most) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

bool isConfigName(std::string_view text) {
    if (text.empty() || text.size() > 64 || text.front() == '-' || text.front() == '.') return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

bool isSnapperNumber(std::string_view text) { return isDigits(text, 9) && text != "0" && text.front() != '0'; }

bool isTimeshiftName(std::string_view text) {
    if (text.size() != 19) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 4 || i == 7 || i == 13 || i == 16) {
            if (c != '-') return false;
        } else if (i == 10) {
            if (c != '_') return false;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

bool isValid(const Snapshot& snapshot) {
    if (snapshot.tool == Tool::snapper) return isConfigName(snapshot.config) && isSnapperNumber(snapshot.id);
    return snapshot.config.empty() && isTimeshiftName(snapshot.id);
}

}  // namespace sorvanto::platform::LocalSnapshots
