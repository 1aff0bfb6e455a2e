#pragma once
#include <stdexcept>
#include <string>

namespace sorvanto {

// Thrown when a location a scan must read is unreadable.
class ScanAccessError : public std::runtime_error {
public:
    enum class Kind { unreadableLocation };

    static ScanAccessError unreadableLocation(const std::string& path);

    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; }
    // The user-facing text, the same as what().
    std::string localizedDescription() const { return what(); }

private:
    ScanAccessError(Kind kind, std::string path, const std::string& description)
        : std::runtime_error(description), kind_(kind), path_(std::move(path)) {}

    Kind kind_;
    std::string path_;
};

}  // namespace sorvanto
