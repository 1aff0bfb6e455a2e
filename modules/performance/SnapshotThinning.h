#pragma once
// Local snapshots of the startup volume: the arguments that ask the system to thin them (it
// removes what it can spare, up to a fixed amount, never a named snapshot), the reader of the
// snapshot listing, and the error of a failed thinning.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanto::SnapshotThinning {

// "thinlocalsnapshots", "/", "1073741824" (1 GiB), "3" (the urgency).
const std::vector<std::string>& arguments();

// The snapshot names of a listing, in order: the lines, trimmed of spaces and tabs, that begin
// with "com.apple.TimeMachine." (case-sensitive). Never fails.
std::vector<std::string> parseSnapshots(std::string_view text);

class ThinError : public std::runtime_error {
public:
    static ThinError failed(std::string message);
    const std::string& message() const { return message_; }
    bool operator==(const ThinError& other) const { return message_ == other.message_; }

private:
    ThinError(std::string message, const std::string& description)
        : std::runtime_error(description), message_(std::move(message)) {}
    std::string message_;
};

}  // namespace sorvanto::SnapshotThinning
