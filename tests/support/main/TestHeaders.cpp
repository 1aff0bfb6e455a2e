// The translation unit that the test binaries' shared precompiled header is built with.
#include "tests/support/main/TestHeaders.h"
