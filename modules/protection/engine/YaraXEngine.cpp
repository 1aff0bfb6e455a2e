/*
 * Compiles YARA rule files with libyara and scans file contents against them, returning the names
 * of matching rules. The engine caches one compiled set per list of rule files and rebuilds it
 * when a file's identity changes. A compiled set owns its rules and a pool of idle scanners; a
 * scan checks one out, uses it alone and returns it. Separate mutexes guard the library's holder
 * count, the cache and each pool, and scanning itself runs outside them.
 */
#include "modules/protection/engine/YaraXEngine.h"

#include <sys/stat.h>

#include <climits>
#include <string_view>
#include <set>

#include <yara.h>

#include "platform/Utf8.h"
#include "platform/PathText.h"

namespace sorvanto {

namespace {

// Includes are refused: a rule file may not pull in another file.
const char* refuseInclude(const char*, const char*, const char*, void*) { return nullptr; }

// Warnings arrive here too but are not counted, so they do not disqualify a rule file.
void countErrors(int errorLevel, const char*, int, const YR_RULE*, const char*, void* userData) {
    if (errorLevel == YARA_ERROR_LEVEL_ERROR) ++*static_cast<int*>(userData);
}

// A compiler that refuses includes and counts its errors into `errors`.
YR_COMPILER* newCompiler(int& errors) {
    // The caller must destroy the compiler and keep `errors` alive until then, since the callback
    // writes through its address.
    YR_COMPILER* compiler = nullptr;
    if (yr_compiler_create(&compiler) != ERROR_SUCCESS || !compiler) return nullptr;
    yr_compiler_set_include_callback(compiler, refuseInclude, nullptr, nullptr);
    yr_compiler_set_callback(compiler, countErrors, &errors);
    return compiler;
}

// The file's text, decoded as UTF-8 with invalid sequences replaced; nothing when it cannot be
// read or is too large.
std::optional<std::string> ruleText(const std::string& path) {
    auto bytes = ThreatYara::readWhole(path, YaraXEngine::CompiledRules::kMaximumRuleFileSize - 1, true);
    if (!bytes) return std::nullopt;
    return repairUtf8(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

struct Found {
    std::vector<std::string> names;
};

// Runs during the scan on the scanning thread. Names are copied out of the rules, and continuing
// after a match lets one scan report several.
int onScanMessage(YR_SCAN_CONTEXT*, int message, void* messageData, void* userData) {
    if (message == CALLBACK_MSG_RULE_MATCHING && messageData) {
        const auto* rule = static_cast<const YR_RULE*>(messageData);
        if (rule->identifier) static_cast<Found*>(userData)->names.push_back(repairUtf8(rule->identifier));
    }
    return CALLBACK_CONTINUE;
}

// Joins inode, size and modification time, as in "12:340:1000:5", so replacing or editing a file
// changes the result. A file that cannot be examined gives "-", which changes once it appears.
std::string fileIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "-";
    return std::to_string(static_cast<std::uint64_t>(st.st_ino)) + ":" +
           std::to_string(static_cast<std::int64_t>(st.st_size)) + ":" + std::to_string(st.st_mtim.tv_sec) + ":" +
           std::to_string(st.st_mtim.tv_nsec);
}

}  // namespace

namespace {

// libyara counts its holders without a lock of its own.
std::mutex& libraryMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

YaraLibrary::YaraLibrary() {
    std::lock_guard lock(libraryMutex());
    // The result is kept because the destructor must finalize only after a successful
    // initialization.
    ready_ = yr_initialize() == ERROR_SUCCESS;
}

YaraLibrary::~YaraLibrary() {
    std::lock_guard lock(libraryMutex());
    if (ready_) yr_finalize();
}

std::shared_ptr<YaraXEngine::CompiledRules> YaraXEngine::CompiledRules::make(const std::vector<std::string>& files,
                                                                             std::uint64_t timeout) {
    // The object holds the library from its first member on, and members outlive the destructor's
    // body, so libyara is still initialized while scanners and rules are freed.
    std::shared_ptr<CompiledRules> compiled(new CompiledRules());
    if (!compiled->library_.isReady()) return nullptr;
    compiled->timeout_ = timeout;

    // Probe each file alone; keep the texts that compile.
    struct Source {
        std::string text;
        std::string space;
    };
    std::vector<Source> sources;
    std::set<std::string> spaces;
    int errors = 0;
    for (const auto& path : files) {
        auto text = ruleText(path);
        if (!text) continue;
        int probeErrors = 0;
        // Each file gets a fresh compiler because libyara cannot go on with one that has reported
        // errors; a bad file thus leaves the others usable.
        YR_COMPILER* probe = newCompiler(probeErrors);
        if (!probe) return nullptr;
        std::string space = platform::PathText::lastComponent(path);
        // Two files of the same name still get namespaces of their own.
        for (int n = 2; spaces.count(space); ++n)
            space = platform::PathText::lastComponent(path) + "#" + std::to_string(n);
        const int failures = yr_compiler_add_string(probe, text->c_str(), space.c_str());
        yr_compiler_destroy(probe);
        if (failures > 0 || probeErrors > 0) {
            // The callback's count is preferred, with the returned count as a fallback, so a
            // rejected file adds at least 1.
            errors += probeErrors > 0 ? probeErrors : failures;
            continue;
        }
        spaces.insert(space);
        sources.push_back(Source{std::move(*text), std::move(space)});
    }

    int buildErrors = 0;
    YR_COMPILER* compiler = newCompiler(buildErrors);
    if (!compiler) return nullptr;
    for (const auto& source : sources) {
        if (yr_compiler_add_string(compiler, source.text.c_str(), source.space.c_str()) > 0) {
            // Files that compiled alone do not fail together; should one, nothing is built.
            yr_compiler_destroy(compiler);
            return nullptr;
        }
    }
    YR_RULES* rules = nullptr;
    const int built = yr_compiler_get_rules(compiler, &rules);
    yr_compiler_destroy(compiler);
    if (built != ERROR_SUCCESS || !rules) return nullptr;
    YR_RULES_STATS stats{};
    // A set without rules is refused, which covers the case where no file compiled.
    if (yr_rules_get_stats(rules, &stats) != ERROR_SUCCESS || stats.num_rules == 0) {
        yr_rules_destroy(rules);
        return nullptr;
    }
    compiled->rules_ = rules;
    // Errors of rejected files are reported beside the number of rules that did compile.
    compiled->status_ = Status{static_cast<int>(stats.num_rules), errors};
    return compiled;
}

YaraXEngine::CompiledRules::~CompiledRules() {
    // Scanners refer to the rules, so they are destroyed first.
    for (auto* scanner : idle_) yr_scanner_destroy(scanner);
    if (rules_) yr_rules_destroy(rules_);
}

// Gives the caller sole use of a scanner, which must come back through checkIn() or be destroyed.
// A new one is created outside the lock, so other threads need not wait for it.
YR_SCAN_CONTEXT* YaraXEngine::CompiledRules::checkOut() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            YR_SCAN_CONTEXT* scanner = idle_.back();
            idle_.pop_back();
            return scanner;
        }
    }
    YR_SCANNER* scanner = nullptr;
    if (yr_scanner_create(rules_, &scanner) != ERROR_SUCCESS || !scanner) return nullptr;
    yr_scanner_set_flags(scanner, SCAN_FLAGS_REPORT_RULES_MATCHING);
    // The library takes an int, so a larger timeout is capped at INT_MAX instead of wrapping,
    // possibly to a negative number.
    yr_scanner_set_timeout(scanner, static_cast<int>(std::min<std::uint64_t>(timeout_, INT_MAX)));
    return scanner;
}

void YaraXEngine::CompiledRules::checkIn(YR_SCAN_CONTEXT* scanner) {
    std::lock_guard lock(mutex_);
    // The pool limits idle scanners, not concurrent ones: extra scans create their own, and the
    // surplus is destroyed on return.
    if (idle_.size() >= kPoolSize) {
        yr_scanner_destroy(scanner);
        return;
    }
    idle_.push_back(scanner);
}

std::size_t YaraXEngine::CompiledRules::idleCount() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

std::vector<std::string> YaraXEngine::CompiledRules::scan(const std::uint8_t* data, std::size_t length) {
    YR_SCAN_CONTEXT* scanner = checkOut();
    if (!scanner) return {};
    Found found;
    yr_scanner_set_callback(scanner, onScanMessage, &found);
    static const std::uint8_t nothing = 0;
    // Empty input still gets a valid pointer, as rules such as one testing for a file size of 0
    // can match without any bytes.
    const int result = yr_scanner_scan_mem(scanner, length ? data : &nothing, length);
    // The context must not outlive this call inside a pooled scanner.
    yr_scanner_set_callback(scanner, nullptr, nullptr);
    // On failure, a timeout included, names found so far are discarded and the scanner is
    // destroyed instead of going back to the pool.
    if (result != ERROR_SUCCESS) {
        yr_scanner_destroy(scanner);
        return {};
    }
    checkIn(scanner);
    // The names are a member of a local, which a plain return would copy.
    return std::move(found.names);
}

YaraXEngine::YaraXEngine(std::uint64_t timeout) : timeout_(timeout) {}

YaraXEngine::~YaraXEngine() {
    // The rules go before this engine's hold on the library does.
    compiled_.clear();
}

std::shared_ptr<YaraXEngine> YaraXEngine::shared() {
    static const std::shared_ptr<YaraXEngine> engine = std::make_shared<YaraXEngine>(kDefaultTimeout);
    return engine;
}

std::shared_ptr<YaraXEngine::CompiledRules> YaraXEngine::rules(const std::vector<std::string>& files) {
    if (files.empty()) return nullptr;
    std::string key;
    std::string identity;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i > 0) {
            // A path cannot contain a zero byte, so the lists {"a", "b"} and {"ab"} get different
            // keys. Order counts as well.
            key += '\0';
            identity += '|';
        }
        key += files[i];
        identity += fileIdentity(files[i]);
    }
    // Held during compilation, so threads asking for the same files at once compile them only
    // once; requests for other lists wait too.
    std::lock_guard lock(mutex_);
    auto it = compiled_.find(key);
    // A failed build is cached as null and returned here until a file's identity changes, which
    // avoids recompiling broken rules on each call.
    if (it != compiled_.end() && it->second.first == identity) return it->second.second;
    ++compilations_;
    auto built = CompiledRules::make(files, timeout_);
    // Replaces an outdated set; scans still running keep the old one alive through their shared
    // pointer.
    compiled_.insert_or_assign(key, std::make_pair(identity, built));
    return built;
}

// The rules come first, so the file is not read when there is nothing to test. An empty answer can
// mean no usable rules, an unreadable file, a failed scan or no match.
std::vector<std::string> YaraXEngine::matches(const std::string& path, const std::vector<std::string>& ruleFiles,
                                              std::int64_t byteLimit) {
    auto compiled = rules(ruleFiles);
    if (!compiled) return {};
    auto bytes = ThreatYara::contents(path, byteLimit);
    if (!bytes) return {};
    return compiled->scan(bytes->data(), bytes->size());
}

// Counts cached lists, including those whose build failed.
std::size_t YaraXEngine::cachedCount() const {
    std::lock_guard lock(mutex_);
    return compiled_.size();
}

// Counts attempts, failed ones included; answers from the cache do not add to it.
std::size_t YaraXEngine::compilationCount() const {
    std::lock_guard lock(mutex_);
    return compilations_;
}

}  // namespace sorvanto
