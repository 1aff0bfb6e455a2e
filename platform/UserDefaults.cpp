/*
 * Keeps typed settings in memory over a property-list file and converts between the library's node
 * tree and the variant type used here. Each read or write takes the mutex and first compares the
 * file's stat stamp with the one remembered, parsing the file again only when they differ. A write
 * changes the stored map, serialises the whole map and replaces the file, then records the new
 * stamp so that its own write does not trigger another read. Changes of effective values are
 * gathered while the mutex is held and handed to observers after it is released. Methods whose
 * names end in Locked expect the caller to hold the mutex.
 */
#include "platform/OwnFolders.h"
#include "platform/UserDefaults.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "platform/AtomicFile.h"
#include "platform/BoundedFile.h"
#include "platform/Logging.h"
#include "platform/UserHome.h"
#include "platform/codesign/PropertyList.h"

namespace sorvanto::platform {

namespace {

using Value = UserDefaults::Value;

constexpr const char* kStandardFileName = "com.quendrel.Sorvanto.plist";
// What a heavy user's settings hold: an ignore list of 2,000 paths of up to 1 KiB each (2 MiB),
// and a few thousand other values (ignored applications, kept languages, the last scan of each
// tool, a hundred switches) of some dozens of bytes each: under 2.5 MiB even as XML, about 5,000
// nodes. Twice the size and twenty times the nodes leave room to spare; a file past either is
// not one this application wrote, and reads as damaged (kept aside at the next save) instead of
// keeping the window from opening. Nodes are counted as libplist builds them, every shared
// reference copied, so a binary file of a few dozen bytes cannot expand to billions.
constexpr off_t kMaximumFileSize = 4 * 1024 * 1024;
constexpr codesign::PropertyListLimits kSettingsLimits{
    .nodes = 100'000, .payloadBytes = 2 * kMaximumFileSize, .depth = 32};

// Freeing a node frees everything below it, so only the root of a tree needs an owner.
struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Dates are kept by the library as whole seconds since 2001 in an int32 plus microseconds.
struct PlistDate {
    std::int32_t seconds;
    // Carries the sign of the interval: 1.5 seconds before 2001 is seconds -1 and microseconds
    // -500000.
    std::int32_t microseconds;
};

// Splits the interval at its whole seconds, truncating toward zero, and gives nothing when the
// seconds do not fit an int32. Both checkRepresentable and nodeFromValue rely on it, so a value
// that passes the check can also be written.
std::optional<PlistDate> plistDate(Date date) {
    double interval = secondsSinceReferenceDate(date);
    double whole = std::trunc(interval);
    // Checked before the cast, because converting a double outside the integer's range is
    // undefined. The negated form also turns away a NaN.
    if (!(whole >= INT32_MIN && whole <= INT32_MAX)) return std::nullopt;
    auto seconds = static_cast<std::int64_t>(whole);
    auto micro = static_cast<std::int64_t>(std::llround((interval - whole) * 1e6));
    // Rounding can fill up a whole second: 5.9999997 splits into 5 and 999999.7, which rounds to
    // 1000000, so it is carried over to give 6 and 0.
    if (micro >= 1000000 || micro <= -1000000) {
        seconds += micro / 1000000;
        micro %= 1000000;
    }
    // The carry may have stepped over the edge: 2147483647 seconds and a fraction that rounds up
    // become 2147483648, which an int32 cannot hold.
    if (seconds < INT32_MIN || seconds > INT32_MAX) return std::nullopt;
    return PlistDate{static_cast<std::int32_t>(seconds), static_cast<std::int32_t>(micro)};
}

Date dateFromPlist(std::int32_t seconds, std::int32_t micro) {
    // The library hands back the seconds truncated toward zero and the fraction without its
    // sign, so a date before 2001 has its fraction below the whole seconds. (Within the one
    // second before 2001 the sign is lost; no date the application keeps falls there.)
    double interval = seconds < 0 ? seconds - micro / 1e6 : seconds + micro / 1e6;
    // Rounding to whole microseconds removes the noise of the floating-point sum, since the file
    // holds nothing finer.
    return std::chrono::round<std::chrono::microseconds>(dateFromReferenceSeconds(interval));
}

// Walks arrays and dictionaries to any depth and throws on the first date that plistDate refuses.
// It runs before a value is stored, so nodeFromValue can unwrap its dates without a check of its
// own.
void checkRepresentable(const Value& value) {
    if (auto date = value.get<Date>()) {
        if (!plistDate(*date)) throw std::invalid_argument("date out of the range a preferences file can hold");
    } else if (auto array = value.get<UserDefaults::Array>()) {
        for (const auto& element : *array) checkRepresentable(element);
    } else if (auto dictionary = value.get<UserDefaults::Dictionary>()) {
        for (const auto& [key, element] : *dictionary) checkRepresentable(element);
    }
}

// Gives nothing for a node that has no counterpart here. Inside an array or dictionary such a node
// is left out and the rest is kept, so one odd entry does not cost the user the other settings.
std::optional<Value> valueFromNode(plist_t node) {
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t flag = 0;
            plist_get_bool_val(node, &flag);
            return Value(flag != 0);
        }
        case PLIST_UINT: {
            // Integers are stored as 64-bit two's complement; the application's are signed.
            std::uint64_t bits = 0;
            plist_get_uint_val(node, &bits);
            return Value(static_cast<std::int64_t>(bits));
        }
        case PLIST_REAL: {
            double real = 0;
            plist_get_real_val(node, &real);
            return Value(real);
        }
        case PLIST_STRING: {
            auto text = codesign::PropertyList::string(node);
            if (!text) return std::nullopt;
            return Value(std::move(*text));
        }
        case PLIST_DATE: {
            std::int32_t seconds = 0, micro = 0;
            plist_get_date_val(node, &seconds, &micro);
            return Value(dateFromPlist(seconds, micro));
        }
        case PLIST_DATA: {
            std::uint64_t length = 0;
            // The pointer leads into the node's own memory, so the bytes are copied to outlive the
            // tree.
            const char* bytes = plist_get_data_ptr(node, &length);
            return Value(UserDefaults::Data(bytes, bytes + length));
        }
        case PLIST_ARRAY: {
            UserDefaults::Array array;
            // A skipped element leaves no gap: of three elements with an unusable second one, the
            // third moves to index 1.
            for (std::uint32_t i = 0, n = plist_array_get_size(node); i < n; ++i)
                if (auto element = valueFromNode(plist_array_get_item(node, i))) array.push_back(std::move(*element));
            return Value(std::move(array));
        }
        case PLIST_DICT: {
            UserDefaults::Dictionary dictionary;
            for (const auto& [key, element] : codesign::PropertyList::entries(node))
                if (auto converted = element ? valueFromNode(element) : std::nullopt)
                    dictionary.insert_or_assign(key, std::move(*converted));
            return Value(std::move(dictionary));
        }
        default:
            return std::nullopt;  // keyed-archive UIDs and the like have no place in preferences
    }
}

// Builds the reverse of valueFromNode. The caller owns the returned node; a node added to an array
// or dictionary belongs to that container from then on, which is why the children are not freed
// here.
plist_t nodeFromValue(const Value& value) {
    return std::visit(
        [](const auto& v) -> plist_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                return plist_new_bool(v ? 1 : 0);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                // A negative number goes out as its two's complement bits: -1 becomes 2^64 - 1,
                // and the cast in valueFromNode turns it back into -1.
                return plist_new_uint(static_cast<std::uint64_t>(v));
            } else if constexpr (std::is_same_v<T, double>) {
                return plist_new_real(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return plist_new_string(v.c_str());
            } else if constexpr (std::is_same_v<T, Date>) {
                auto date = plistDate(v).value();  // checked when the value was set
                return plist_new_date(date.seconds, date.microseconds);
            } else if constexpr (std::is_same_v<T, UserDefaults::Data>) {
                return plist_new_data(reinterpret_cast<const char*>(v.data()), v.size());
            } else if constexpr (std::is_same_v<T, UserDefaults::Array>) {
                plist_t array = plist_new_array();
                for (const auto& element : v) plist_array_append_item(array, nodeFromValue(element));
                return array;
            } else {
                plist_t dictionary = plist_new_dict();
                for (const auto& [key, element] : v)
                    plist_dict_set_item(dictionary, key.c_str(), nodeFromValue(element));
                return dictionary;
            }
        },
        value.storage);
}

std::int64_t nanoseconds(const struct timespec& time) {
    // The cast comes first so that the multiplication is done in 64 bits whatever the width of
    // time_t.
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Creates the folders from the top down, since mkdir makes one level at a time. For "/a/b/c.plist"
// it tries "/a" and then "/a/b". The last round has next at npos, which makes substr return the
// whole folder and then ends the loop. A name with no folder, or one directly under "/", needs
// nothing.
void createFolders(const std::string& filePath) {
    auto slash = filePath.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    std::string folder = filePath.substr(0, slash);
    for (std::size_t next = 1; next != std::string::npos;) {
        next = folder.find('/', next + 1);
        std::string prefix = folder.substr(0, next);
        // A level that already exists is the normal case and keeps the mode it has; 0700 applies
        // only to folders made here.
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), "cannot create " + prefix);
    }
}

}  // namespace

UserDefaults::Value::Value(const std::vector<std::string>& strings) : storage(Array(strings.begin(), strings.end())) {}

// Starts with an empty dictionary in the variant and fills it in place; the reference stays valid
// because the alternative is not changed afterwards.
UserDefaults::Value::Value(const std::map<std::string, double>& doubles) : storage(Dictionary()) {
    auto& dictionary = std::get<Dictionary>(storage);
    for (const auto& [key, number] : doubles) dictionary.emplace(key, Value(number));
}

// The variants must hold the same alternative before their contents are compared, so integer 3 and
// real 3.0 differ, and setting one over the other counts as a change.
bool UserDefaults::Value::operator==(const Value& other) const { return storage == other.storage; }

UserDefaults::UserDefaults(std::string filePath) : filePath_(std::move(filePath)) {}

UserDefaults::~UserDefaults() = default;

UserDefaults& UserDefaults::standard() {
    // Built once, on the first call, even when several threads arrive together. The path is worked
    // out at that moment and stays the same for the life of the process.
    static UserDefaults defaults(standardFilePath());
    return defaults;
}

std::string UserDefaults::standardFilePath() {
    const std::string home = currentUserHome().value_or(std::string());
    return OwnFolders::settings(home) + "/" + kStandardFileName;
}

// Brings stored_ in line with the file. It is const because reads need it too, which is why the
// cached state is mutable.
void UserDefaults::refreshLocked() const {
    std::optional<FileStamp> current;
    struct stat status {};
    auto stampOf = [](const struct stat& s) {
        // Size and modification time alone could miss a quick rewrite of equal length; the inode
        // and change time also show a file put in place by a rename.
        return FileStamp{s.st_dev, s.st_ino, s.st_size, nanoseconds(s.st_mtim), nanoseconds(s.st_ctim)};
    };
    if (::stat(filePath_.c_str(), &status) == 0) current = stampOf(status);
    // This early return also keeps values alive after a failed write: stored_ holds them as long
    // as the stamp is unchanged. Once it differs, the lines below clear them and the file's
    // content wins.
    if (loaded_ && current == stamp_) return;

    // The state is reset before anything can fail, so each return below leaves an empty domain
    // with matching flags. With loaded_ and stamp_ set, an unreadable file is not opened and
    // logged again on each read, only once its stamp changes.
    loaded_ = true;
    corrupt_ = false;
    unsaved_ = false;
    stored_.clear();
    stamp_ = current;
    if (!current) return;

    // Opened without waiting (a pipe in the file's place would never end) and without following
    // a link: such a file reads as damaged and is kept aside at the next save.
    int fd = ::open(filePath_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) {
            // The file disappeared between stat and open. Without a stamp it counts as no file, so
            // there is nothing to keep aside.
            stamp_.reset();
        } else {
            logging::warning(logging::platform, "the settings file {} cannot be opened: {}", filePath_,
                             std::generic_category().message(errno));
            corrupt_ = true;
        }
        return;
    }
    std::string bytes;
    // Asked of the open descriptor, not the path, so the answer concerns the very file that is
    // read next. A size of exactly 4194304 bytes is still accepted.
    bool readable = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= kMaximumFileSize;
    if (readable) {
        // The stamp of what was actually read, in case the file was replaced in between.
        stamp_ = stampOf(status);
        // The limit is given again because the file may grow after fstat.
        auto read = BoundedFile::readOpen(fd, static_cast<std::size_t>(kMaximumFileSize));
        readable = read.has_value();
        if (read) bytes = std::move(*read);
    }
    ::close(fd);
    if (!readable) {
        logging::warning(logging::platform, "the settings file {} is not a regular file of at most {} bytes", filePath_,
                         kMaximumFileSize);
        corrupt_ = true;
        return;
    }
    if (bytes.empty()) return;  // an empty file holds nothing worth keeping

    // A binary file holding a string libplist cannot hand out whole, or one that would expand past
    // the limits of a settings file, reads as corrupt.
    const auto list = codesign::PropertyList::parse({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                                                    kSettingsLimits);
    // A valid list with another root, such as an array, is refused too: settings need keys, and
    // the unwrapping below depends on a dictionary.
    if (!list || plist_get_node_type(list->root()) != PLIST_DICT) {
        logging::warning(logging::platform,
                         "the settings file {} is not a property list of settings; it is kept aside "
                         "at the next save",
                         filePath_);
        corrupt_ = true;
        return;
    }
    // For a dictionary node valueFromNode returns a Dictionary, possibly empty, so the pointer
    // from get_if is not null here.
    if (auto dictionary = valueFromNode(list->root()))
        stored_ = std::move(*std::get_if<Dictionary>(&dictionary->storage));
}

bool UserDefaults::preserveCorruptFileLocked() {
    for (int n = 1; n <= 1000; ++n) {
        std::string keep = filePath_ + ".corrupt" + (n == 1 ? std::string() : "-" + std::to_string(n));
        // A hard link keeps the old content under the new name while the atomic write replaces
        // the original; it never overwrites an earlier copy.
        if (::link(filePath_.c_str(), keep.c_str()) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

bool UserDefaults::writeLocked() {
    // Set first and cleared only at the end, so each failure return leaves the changes marked as
    // not on disk. The next set or remove then writes even if it changes nothing itself.
    unsaved_ = true;
    // Must come before the replacement, while the path still names the damaged file.
    if (corrupt_ && stamp_ && !preserveCorruptFileLocked()) return false;

    // Only stored_ goes into the file; registered defaults stay out. The pointer frees the tree on
    // each way out.
    PlistPtr root(nodeFromValue(Value(stored_)));
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(static_cast<plist_t>(root.get()), &bytes, &length);
    if (!bytes) return false;
    // Copied so that the library's buffer can be released before the steps that may throw.
    std::string content(bytes, length);
    plist_to_bin_free(bytes);

    try {
        createFolders(filePath_);
        AtomicFile::write(filePath_, content, 0600);
    } catch (const std::system_error&) {
        return false;
    }

    // Remembering how the new file looks spares the next refreshLocked from reading it back. If
    // stat fails, the empty stamp makes a later refresh read whatever file it finds.
    struct stat status {};
    if (::stat(filePath_.c_str(), &status) == 0)
        stamp_ = FileStamp{status.st_dev, status.st_ino, status.st_size, nanoseconds(status.st_mtim),
                           nanoseconds(status.st_ctim)};
    else
        stamp_.reset();
    loaded_ = true;
    corrupt_ = false;
    unsaved_ = false;
    return true;
}

// Returns a copy, so the result can be used after the mutex is released.
std::optional<Value> UserDefaults::effectiveLocked(const std::string& key) const {
    if (auto stored = stored_.find(key); stored != stored_.end()) return stored->second;
    if (auto registered = registered_.find(key); registered != registered_.end()) return registered->second;
    return std::nullopt;
}

// Compares the effective value with the one taken before the change and queues a notification only
// if they differ. Removing a stored true over a registered true, for example, notifies nobody.
void UserDefaults::collectLocked(const std::string& key, const std::optional<Value>& before,
                                 std::vector<Notification>& notifications) const {
    auto after = effectiveLocked(key);
    if (after == before) return;
    Notification notification{{}, key, std::move(after)};
    // Observers are copied into the notification, so delivery needs no lock and a callback may
    // remove itself. They are called in the order they were added, because tokens count up and the
    // map is sorted by token.
    for (const auto& [token, entry] : observers_)
        if (entry.first == key) notification.observers.push_back(entry.second);
    if (!notification.observers.empty()) notifications.push_back(std::move(notification));
}

// Call it only after the mutex is released: std::mutex is not recursive, so an observer that reads
// a setting would otherwise block its own thread.
void UserDefaults::deliver(const std::vector<Notification>& notifications) {
    for (const auto& notification : notifications)
        for (const auto& observer : notification.observers) observer(notification.key, notification.value);
}

// Each typed reader below goes through here, so each read costs at least one stat of the file.
std::optional<Value> UserDefaults::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    refreshLocked();
    return effectiveLocked(key);
}

std::optional<bool> UserDefaults::boolValue(const std::string& key) const {
    auto value = object(key);
    // The pointer is null both for a missing key and for another type. It points into the local
    // copy, so the content is returned by value.
    if (auto flag = value ? value->get<bool>() : nullptr) return *flag;
    return std::nullopt;
}

std::optional<std::string> UserDefaults::stringValue(const std::string& key) const {
    auto value = object(key);
    if (auto text = value ? value->get<std::string>() : nullptr) return *text;
    return std::nullopt;
}

std::optional<std::int64_t> UserDefaults::intValue(const std::string& key) const {
    auto value = object(key);
    if (auto integer = value ? value->get<std::int64_t>() : nullptr) return *integer;
    return std::nullopt;
}

namespace {
// Integers beyond 2^53 in size may be rounded to the nearest double.
std::optional<double> asDouble(const Value& value) {
    if (auto real = value.get<double>()) return *real;
    if (auto integer = value.get<std::int64_t>()) return static_cast<double>(*integer);
    return std::nullopt;
}
}  // namespace

std::optional<double> UserDefaults::doubleValue(const std::string& key) const {
    auto value = object(key);
    return value ? asDouble(*value) : std::nullopt;
}

std::optional<Date> UserDefaults::dateValue(const std::string& key) const {
    auto value = object(key);
    if (auto date = value ? value->get<Date>() : nullptr) return *date;
    return std::nullopt;
}

// One element that is not a string makes the whole array read as absent, not shortened. An empty
// array gives an empty vector, which is different from nothing.
std::optional<std::vector<std::string>> UserDefaults::stringArray(const std::string& key) const {
    auto value = object(key);
    auto array = value ? value->get<Array>() : nullptr;
    if (!array) return std::nullopt;
    std::vector<std::string> strings;
    for (const auto& element : *array) {
        auto text = element.get<std::string>();
        if (!text) return std::nullopt;
        strings.push_back(*text);
    }
    return strings;
}

std::optional<std::map<std::string, double>> UserDefaults::doubleDictionary(const std::string& key) const {
    auto value = object(key);
    auto dictionary = value ? value->get<Dictionary>() : nullptr;
    if (!dictionary) return std::nullopt;
    std::map<std::string, double> doubles;
    for (const auto& [name, element] : *dictionary) {
        // Integers and reals may be mixed: 1 and 2.5 read as 1.0 and 2.5, while a single string
        // among them makes the whole dictionary absent.
        auto number = asDouble(element);
        if (!number) return std::nullopt;
        doubles.emplace(name, *number);
    }
    return doubles;
}

bool UserDefaults::set(const std::string& key, Value value) {
    // Done before the lock and before any change, so a refused date leaves memory and file as they
    // were.
    checkRepresentable(value);
    std::vector<Notification> notifications;
    bool written = true;
    {
        std::lock_guard lock(mutex_);
        refreshLocked();
        auto stored = stored_.find(key);
        // An equal value may skip the write only if the file really holds it. After a failed write
        // stored_ is ahead of the file, and setting the same value again serves as a retry.
        if (stored != stored_.end() && stored->second == value && !unsaved_ && !corrupt_) return true;
        // Taken before the insertion, since collectLocked needs the old value to compare with.
        auto before = effectiveLocked(key);
        stored_.insert_or_assign(key, std::move(value));
        written = writeLocked();
        // Runs even when the write failed, because the value in memory has changed and reads
        // already return it.
        collectLocked(key, before, notifications);
    }
    deliver(notifications);
    return written;
}

bool UserDefaults::remove(const std::string& key) {
    std::vector<Notification> notifications;
    bool written = true;
    {
        std::lock_guard lock(mutex_);
        refreshLocked();
        // A missing key normally needs no write. With unsaved changes it goes on: if storing "a"
        // failed earlier, removing an absent "b" writes the file and saves "a" with it.
        if (!stored_.contains(key) && !unsaved_) return true;
        auto before = effectiveLocked(key);
        stored_.erase(key);
        written = writeLocked();
        collectLocked(key, before, notifications);
    }
    deliver(notifications);
    return written;
}

void UserDefaults::registerDefaults(const Dictionary& defaults) {
    // All values are checked before the first is registered, so one bad date leaves the
    // registration domain untouched.
    for (const auto& [key, value] : defaults) checkRepresentable(value);
    std::vector<Notification> notifications;
    {
        std::lock_guard lock(mutex_);
        refreshLocked();
        for (const auto& [key, value] : defaults) {
            // A key that also has a stored value keeps its effective value, so registering a
            // default for it calls no observer.
            auto before = effectiveLocked(key);
            registered_.insert_or_assign(key, value);
            collectLocked(key, before, notifications);
        }
    }
    deliver(notifications);
}

// Does not call the observer with the current value; the first call comes with the next change.
UserDefaults::ObserverToken UserDefaults::observe(const std::string& key, Observer observer) {
    std::lock_guard lock(mutex_);
    ObserverToken token = nextToken_++;
    observers_.emplace(token, std::make_pair(key, std::move(observer)));
    return token;
}

void UserDefaults::removeObserver(ObserverToken token) {
    std::lock_guard lock(mutex_);
    // A token that is unknown or already removed has no effect.
    observers_.erase(token);
}

}  // namespace sorvanto::platform
