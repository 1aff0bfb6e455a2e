#pragma once
// The application's user-defaults domain: typed values kept in a property-list file (written
// as a binary property list, read as binary or XML), over a registration domain of defaults
// that is never written.
//
//  - A stored value overrides the registered one; a later registration of a key replaces the
//    earlier one; removing a stored value brings the registered one back.
//  - Reads never convert between types: a value of another type reads as absent (an integer
//    is not a Bool, a string is not a number, an array holding a non-string is not a string
//    array), and a stored value of the wrong type hides the registered one rather than falling
//    back to it. The one widening allowed is integer to Double, since a property-list integer
//    is a number and a hand-edited file may hold 3 where 3.0 is meant.
//  - Every write persists at once, atomically. The file is read again whenever it changed on
//    disk, so several instances on one file (or another process) see each other's writes.
//  - A file that cannot be read as a property-list dictionary reads as empty. It is not lost:
//    before the first write replaces it, it is kept beside the file as "<file>.corrupt" (or
//    "<file>.corrupt-2", ...), and if that fails the write is refused.
//  - Observers hear of writes through this instance (set, remove, registerDefaults) that
//    change the effective value of their key; they are called on the writing thread, after the
//    write, never under the internal lock, so they may read and write the defaults.
//
// Thread-safe.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/Dates.h"

namespace sorvanto::platform {

class UserDefaults {
public:
    struct Value;
    using Array = std::vector<Value>;
    using Dictionary = std::map<std::string, Value>;
    using Data = std::vector<std::uint8_t>;

    // One property-list value. Integers and reals are distinct, as they are in the file. Dates
    // keep microsecond precision and must lie within about 68 years of 2001 (December 1932 to
    // January 2069, the range the property-list library stores); setting a value holding
    // another date throws std::invalid_argument.
    struct Value {
        using Storage = std::variant<bool, std::int64_t, double, std::string, Date, Data, Array, Dictionary>;
        Storage storage;

        Value(bool v) : storage(v) {}
        Value(int v) : storage(std::int64_t{v}) {}
        Value(long v) : storage(std::int64_t{v}) {}
        Value(long long v) : storage(std::int64_t{v}) {}
        Value(double v) : storage(v) {}
        Value(const char* v) : storage(std::string(v)) {}
        Value(std::string v) : storage(std::move(v)) {}
        Value(Date v) : storage(v) {}
        Value(Data v) : storage(std::move(v)) {}
        Value(Array v) : storage(std::move(v)) {}
        Value(Dictionary v) : storage(std::move(v)) {}
        Value(const std::vector<std::string>& strings);
        Value(const std::map<std::string, double>& doubles);

        template <typename T>
        const T* get() const {
            return std::get_if<T>(&storage);
        }

        bool operator==(const Value& other) const;
    };

    using Observer = std::function<void(const std::string& key, const std::optional<Value>& value)>;
    using ObserverToken = std::uint64_t;

    // The domain stored in the property-list file at `filePath`. Nothing is read or created
    // until first use; missing folders are created (mode 0700) on the first write.
    explicit UserDefaults(std::string filePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The application's domain, com.quendrel.Sorvanto.plist in the settings folder of the home
    // set at start (platform/UserHome.h; platform/OwnFolders.h: $XDG_CONFIG_HOME/sorvanto or
    // ~/.config/sorvanto), shared by the whole process.
    static UserDefaults& standard();
    static std::string standardFilePath();

    const std::string& filePath() const { return filePath_; }

    // The effective value: the stored one, else the registered one.
    std::optional<Value> object(const std::string& key) const;
    std::optional<bool> boolValue(const std::string& key) const;
    std::optional<std::string> stringValue(const std::string& key) const;
    std::optional<std::int64_t> intValue(const std::string& key) const;
    std::optional<double> doubleValue(const std::string& key) const;
    std::optional<Date> dateValue(const std::string& key) const;
    std::optional<std::vector<std::string>> stringArray(const std::string& key) const;
    std::optional<std::map<std::string, double>> doubleDictionary(const std::string& key) const;

    // Stores a value and writes the file. Returns false when the file could not be written;
    // the value is then kept in memory (until the file changes on disk) and written with the
    // next successful write.
    bool set(const std::string& key, Value value);
    bool setBool(const std::string& key, bool value) { return set(key, Value(value)); }
    bool setString(const std::string& key, std::string value) { return set(key, Value(std::move(value))); }
    bool setInt(const std::string& key, std::int64_t value) { return set(key, Value(value)); }
    bool setDouble(const std::string& key, double value) { return set(key, Value(value)); }
    bool setDate(const std::string& key, Date value) { return set(key, Value(value)); }
    bool setStringArray(const std::string& key, const std::vector<std::string>& value) {
        return set(key, Value(value));
    }
    bool setDoubleDictionary(const std::string& key, const std::map<std::string, double>& value) {
        return set(key, Value(value));
    }
    // Removes the stored value (the registered one, if any, shows again). Returns as set does.
    bool remove(const std::string& key);

    // Adds to the registration domain, replacing earlier registrations of the same keys.
    // Registered values are never written to the file.
    void registerDefaults(const Dictionary& defaults);

    ObserverToken observe(const std::string& key, Observer observer);
    // After this returns the observer is not called for later writes (a write already under way
    // on another thread may still call it once).
    void removeObserver(ObserverToken token);

private:
    struct FileStamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t modifiedNanoseconds = 0;
        std::int64_t changedNanoseconds = 0;
        bool operator==(const FileStamp&) const = default;
    };
    struct Notification {
        std::vector<Observer> observers;
        std::string key;
        std::optional<Value> value;
    };

    void refreshLocked() const;
    std::optional<Value> effectiveLocked(const std::string& key) const;
    bool writeLocked();
    bool preserveCorruptFileLocked();
    void collectLocked(const std::string& key, const std::optional<Value>& before,
                       std::vector<Notification>& notifications) const;
    static void deliver(const std::vector<Notification>& notifications);

    const std::string filePath_;
    mutable std::mutex mutex_;
    // What the file held when last read (or written by us), and how it looked on disk then.
    mutable Dictionary stored_;
    mutable std::optional<FileStamp> stamp_;  // nothing: no file
    mutable bool loaded_ = false;
    mutable bool corrupt_ = false;  // the file at stamp_ could not be read as a dictionary
    mutable bool unsaved_ = false;  // stored_ holds changes the last write failed to persist
    Dictionary registered_;
    std::map<ObserverToken, std::pair<std::string, Observer>> observers_;
    ObserverToken nextToken_ = 1;
};

}  // namespace sorvanto::platform
