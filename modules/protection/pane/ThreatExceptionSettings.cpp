/*
 * Serves the user's threat exceptions to QML as a flat list model and lets a row be removed. The
 * rows are a copy in entries_, replaced as a whole by reload(); data() only reads that copy, so a
 * change on disk shows after the next reload. remove() works on the stored exceptions first and
 * reloads only when that succeeded. The constructor reads nothing, so the list is empty until
 * reload() is called.
 */
#include "modules/protection/pane/ThreatExceptionSettings.h"

#include <algorithm>
#include <exception>

#include "platform/UserHome.h"

namespace sorvanto {

namespace {

// Paths and names are bytes; shown as they are, invalid sequences replaced.
QString text(const std::string& bytes) { return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())); }

}  // namespace

ThreatExceptionSettings::ThreatExceptionSettings(std::optional<std::string> home, QObject* parent)
    : QAbstractListModel(parent), home_(home ? *home : platform::currentUserHome().value_or(std::string())) {}

int ThreatExceptionSettings::rowCount(const QModelIndex& parent) const {
    // A valid parent means a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant ThreatExceptionSettings::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const auto& entry = entries_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case IdRole:
            return text(entry.id);
        case ReasonRole:
        case Qt::DisplayRole:
            return text(entry.evidence.reason);
        case DetailRole:
            return text(detail(entry));
        default:
            return {};
    }
}

QHash<int, QByteArray> ThreatExceptionSettings::roleNames() const {
    return {{IdRole, "exceptionID"}, {ReasonRole, "reason"}, {DetailRole, "detail"}};
}

std::vector<ThreatExceptions::Entry> ThreatExceptionSettings::newestFirst(
    std::vector<ThreatExceptions::Entry> entries) {
    // Stable, because a plain sort could swap entries of equal date between two reloads.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& left, const auto& right) { return left.date > right.date; });
    return entries;
}

std::string ThreatExceptionSettings::detail(const ThreatExceptions::Entry& entry) {
    if (!entry.evidence.files.empty()) return entry.evidence.files.front().path;
    return entry.evidence.signatureStatus;
}

void ThreatExceptionSettings::reload() {
    // Taken before the rows are replaced, so that emptyChanged goes out only when the list turns
    // empty or stops being so, and after the reset has ended.
    const bool wasEmpty = empty();
    beginResetModel();
    // Without a known home there is no folder to read, so the list is simply empty.
    entries_ = home_.empty() ? std::vector<ThreatExceptions::Entry>{} : newestFirst(ThreatExceptions::entries(home_));
    endResetModel();
    if (wasEmpty != empty()) emit emptyChanged();
}

void ThreatExceptionSettings::remove(const QString& id) {
    try {
        ThreatExceptions::remove(id.toStdString(), home_);
    } catch (const std::exception& error) {
        setMessage(QString::fromUtf8(error.what()));
        // Returning before reload() keeps the row visible next to its error, even when its file is
        // already gone.
        return;
    }
    // An earlier failure no longer describes the list the user sees.
    setMessage({});
    reload();
}

void ThreatExceptionSettings::setMessage(const QString& message) {
    if (message == message_) return;
    message_ = message;
    emit messageChanged();
}

}  // namespace sorvanto
