#pragma once
// The system's text for an error number, safe to call from any thread (std::strerror may hand
// back a buffer that another thread's call overwrites).

#include <string>

namespace sorvanto::platform {

std::string errorText(int errorNumber);

}  // namespace sorvanto::platform
