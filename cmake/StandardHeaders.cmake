# The standard headers most of the project's sources include, which the larger targets of the
# main build (when not unity-built) and the fuzz build's shared code precompile once.
set(SORVANTO_PCH_HEADERS
  <algorithm> <array> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional> <set>
  <stdexcept> <string> <string_view> <system_error> <utility> <vector>)
