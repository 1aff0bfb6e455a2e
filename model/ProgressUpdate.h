#pragma once
#include <optional>
#include <string>

namespace sorvanto {

// One progress report of a scan or a run. An absent field leaves the receiver's value as it was.
struct ProgressUpdate {
    std::optional<double> fraction;
    std::optional<std::string> detail;
};

}  // namespace sorvanto
