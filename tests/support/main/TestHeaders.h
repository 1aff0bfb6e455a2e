#pragma once
// The headers nearly every test file reads, precompiled once for all test binaries
// (SORVANTO_TEST_PCH in cmake/Sorvanto.cmake). Only system and third-party headers belong here:
// a project header would rebuild every test whenever it changes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>
