#include "model/AppActionNotes.h"

#include <mutex>

#include "model/LockedCache.h"

namespace sorvanto::AppActionNotes {

namespace {

// The process-wide lock makes each read-then-write one step. It is always taken before the
// cache's own lock, never the other way round.
std::mutex& operationLock() {
    static std::mutex lock;
    return lock;
}

LockedCache<std::string, std::vector<std::string>>& notes() {
    static LockedCache<std::string, std::vector<std::string>> cache;
    return cache;
}

}  // namespace

void reset(const std::string& itemID) {
    std::lock_guard lock(operationLock());
    notes().set(itemID, std::nullopt);
}

void add(const std::string& note, const std::string& itemID) {
    std::lock_guard lock(operationLock());
    auto list = notes().get(itemID).value_or(std::vector<std::string>{});
    list.push_back(note);
    notes().set(itemID, std::move(list));
}

std::vector<std::string> take(const std::string& itemID) {
    std::lock_guard lock(operationLock());
    auto list = notes().get(itemID).value_or(std::vector<std::string>{});
    notes().set(itemID, std::nullopt);
    return list;
}

}  // namespace sorvanto::AppActionNotes
