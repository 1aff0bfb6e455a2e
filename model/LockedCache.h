#pragma once
// A lock-guarded dictionary cache shared across tasks. No capacity, eviction or expiry: the
// owner decides what is stale, for instance by keeping a stamp inside the value.

#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace sorvanto {

template <typename Key, typename Value>
class LockedCache {
public:
    std::optional<Value> get(const Key& key) const {
        std::lock_guard lock(mutex_);
        auto it = storage_.find(key);
        if (it == storage_.end()) return std::nullopt;
        return it->second;
    }

    // Writing nothing removes the key. Where Value is itself optional, an empty Value is an
    // ordinary entry: set(key, Value{}) stores it.
    void set(const Key& key, std::optional<Value> value) {
        std::lock_guard lock(mutex_);
        if (value) {
            storage_.insert_or_assign(key, std::move(*value));
        } else {
            storage_.erase(key);
        }
    }

private:
    mutable std::mutex mutex_;
    std::map<Key, Value> storage_;
};

}  // namespace sorvanto
