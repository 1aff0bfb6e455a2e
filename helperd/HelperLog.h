#pragma once
// The daemon's one logger: subsystem "com.quendrel.Sorvanto.Helper", category "helper". Live,
// every message goes to the systemd journal with the subsystem and category as fields of their
// own (to syslog, tagged with both, when there is no journal), and also to standard error when
// standard error is not already the journal (a daemon started by hand or by a test).

#include <functional>
#include <string>
#include <string_view>

namespace sorvanto::HelperDaemon {

class HelperLog {
public:
    static constexpr const char* kSubsystem = "com.quendrel.Sorvanto.Helper";
    static constexpr const char* kCategory = "helper";

    // error: a failure; notice: the default level; info: a routine outcome.
    enum class Level { error, notice, info };
    using Sink = std::function<void(Level, const std::string& message)>;

    explicit HelperLog(Sink sink) : sink_(std::move(sink)) {}

    // The journal (or syslog), plus standard error unless that is the journal.
    static HelperLog system();

    // Control characters (a client's path may hold any) are written as \xNN, so that one message
    // stays one line and cannot pose as another.
    void write(Level level, std::string_view message) const;

    static std::string escaped(std::string_view message);

private:
    Sink sink_;
};

}  // namespace sorvanto::HelperDaemon
