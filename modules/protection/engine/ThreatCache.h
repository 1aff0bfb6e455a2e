#pragma once
// A small lock-guarded cache of values under text keys that starts over when it is full: a new
// key arriving at `limit` entries empties it first. Entries are keyed by file metadata, so a
// changed file gets a new key and needs no eviction or expiry.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace sorvanto {

template <typename Value>
class ThreatCache {
public:
    explicit ThreatCache(std::size_t limit) : limit_(limit) {}

    std::optional<Value> get(const std::string& key) const {
        std::lock_guard lock(mutex_);
        auto it = storage_.find(key);
        if (it == storage_.end()) return std::nullopt;
        return it->second;
    }

    // Storing nothing removes the key. Overwriting an existing key never empties the cache.
    void set(const std::string& key, std::optional<Value> value) {
        std::lock_guard lock(mutex_);
        if (!value) {
            storage_.erase(key);
            return;
        }
        if (storage_.size() >= limit_ && storage_.find(key) == storage_.end()) storage_.clear();
        storage_.insert_or_assign(key, std::move(*value));
    }

    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return storage_.size();
    }

    std::size_t limit() const { return limit_; }

private:
    mutable std::mutex mutex_;
    std::map<std::string, Value> storage_;
    std::size_t limit_;
};

}  // namespace sorvanto
