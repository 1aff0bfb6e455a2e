#include "platform/ErrorText.h"

#include <string.h>

namespace sorvanto::platform {

std::string errorText(int errorNumber) {
    char buffer[256];
    // GNU strerror_r: returns either the buffer, filled, or a static text it did not copy.
    return ::strerror_r(errorNumber, buffer, sizeof buffer);
}

}  // namespace sorvanto::platform
