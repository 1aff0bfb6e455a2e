#pragma once
// The YARA evaluator the threat engine asks, known to the rest of the system by this name. It
// runs on libyara 4 here. libyara ends the process when a compiler is used after an error, so
// every rule file is first compiled alone in a probe compiler: a file that fails is left out
// and its errors counted, and the files that compiled are then built together, each in a
// namespace of its own. Includes are refused. Compiled rules are cached per list of rule files
// and rebuilt when a file changes; each keeps a small pool of scanners, and every scan stops
// after the engine's time-out in whole seconds.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "modules/protection/engine/ThreatYara.h"

struct YR_RULES;
struct YR_SCAN_CONTEXT;

namespace sorvanto {

// Holds libyara initialised: the library is set up by the first holder and torn down by the
// last (its own count). The application holds one for its whole life; every engine holds one
// too, so no engine outlives the library.
class YaraLibrary {
public:
    YaraLibrary();
    ~YaraLibrary();
    YaraLibrary(const YaraLibrary&) = delete;
    YaraLibrary& operator=(const YaraLibrary&) = delete;
    bool isReady() const { return ready_; }

private:
    bool ready_ = false;
};

class YaraXEngine : public ThreatYaraEvaluating {
public:
    struct Status {
        // Rules built.
        int rules = 0;
        // Compile errors reported by the files that were left out.
        int errors = 0;
        bool operator==(const Status&) const = default;
    };

    class CompiledRules {
    public:
        // Idle scanners kept for reuse.
        static constexpr std::size_t kPoolSize = 8;
        // Rule files of this size or larger are left out.
        static constexpr std::int64_t kMaximumRuleFileSize = 64 * 1024 * 1024;

        // Nothing when no usable rule results.
        static std::shared_ptr<CompiledRules> make(const std::vector<std::string>& files, std::uint64_t timeout);
        ~CompiledRules();
        CompiledRules(const CompiledRules&) = delete;
        CompiledRules& operator=(const CompiledRules&) = delete;

        const Status& status() const { return status_; }
        // The identifiers of the matching rules, in the order they are reported. Nothing when the
        // scan fails or times out (its scanner is then destroyed, not pooled).
        std::vector<std::string> scan(const std::uint8_t* data, std::size_t length);

        YR_SCAN_CONTEXT* checkOut();
        void checkIn(YR_SCAN_CONTEXT* scanner);
        std::size_t idleCount() const;

    private:
        CompiledRules() = default;

        YaraLibrary library_;
        Status status_;
        YR_RULES* rules_ = nullptr;
        std::uint64_t timeout_ = 0;
        mutable std::mutex mutex_;
        std::vector<YR_SCAN_CONTEXT*> idle_;
    };

    // The time-out of the shared engine, in seconds.
    static constexpr std::uint64_t kDefaultTimeout = 10;

    explicit YaraXEngine(std::uint64_t timeout);
    ~YaraXEngine() override;

    static std::shared_ptr<YaraXEngine> shared();

    // The compiled rules of the list, cached by the list and the status of its files. A list that
    // gave nothing is not compiled again until one of its files changes. An empty list gives
    // nothing and no cache entry.
    std::shared_ptr<CompiledRules> rules(const std::vector<std::string>& files);

    std::vector<std::string> matches(const std::string& path, const std::vector<std::string>& ruleFiles,
                                     std::int64_t byteLimit) override;

    std::uint64_t timeout() const { return timeout_; }
    // How many lists are cached, and how many compilations ran.
    std::size_t cachedCount() const;
    std::size_t compilationCount() const;

private:
    YaraLibrary library_;
    std::uint64_t timeout_;
    mutable std::mutex mutex_;
    std::map<std::string, std::pair<std::string, std::shared_ptr<CompiledRules>>> compiled_;
    std::size_t compilations_ = 0;
};

}  // namespace sorvanto
