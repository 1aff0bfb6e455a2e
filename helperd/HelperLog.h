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

    // A message is written escaped (see escaped()), so that one message stays one line, reads
    // the same wherever it is shown and cannot pose as another.
    void write(Level level, std::string_view message) const;

    // The longest text a message is logged as. A client's path may be 64 KiB long.
    static constexpr std::size_t kMaxLength = 1024;

    // The message as it is logged. Bytes that are not valid UTF-8 and the C0 controls and DEL
    // are written as \xNN; the C1 controls, the line and paragraph separators and the
    // bidirectional formatting characters as \uNNNN; a backslash as \\, so that nothing in a
    // path reads as one of these. Everything else stays as it is. A text longer than kMaxLength
    // keeps its beginning and its end (where the outcome and the file name are) around a marker
    // that says how many bytes of the message were cut; no character or escape is split.
    static std::string escaped(std::string_view message);

private:
    Sink sink_;
};

}  // namespace sorvanto::HelperDaemon
