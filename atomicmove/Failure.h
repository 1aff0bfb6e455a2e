#pragma once
// The first-failure record of one run of the atomic move tool. The tool is one single-threaded
// process: every check records why it failed here and returns a plain failure flag, and the
// reply reports the first failure of the run. Later records are ignored, so that a clean-up
// step failing after the real cause never hides it.

#include <string>
#include <string_view>

namespace sorvanto::AtomicMove {

// Stores the code and message unless a failure has already been recorded.
void Fail(std::string_view code, std::string_view message);
// Records `code` with the system's text for the error number (the current errno when none is
// given). Take errno right after the failing call: closing a descriptor may change it.
void Err(std::string_view code);
void Err(std::string_view code, int errorNumber);

bool HasFailure();
// "unknown" and "Verification failed." while nothing has been recorded.
std::string FailureCode();
std::string FailureMessage();

// Clears the record. The tool runs once per process; tests call this between runs.
void ResetFailure();

}  // namespace sorvanto::AtomicMove
