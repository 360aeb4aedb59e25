// The one way the system prints its progress and result lines.
#pragma once

#include <string_view>

namespace quillmere::text {

/// Writes `line` and then "\n" to std::cout as two separate writes (a window that captures
/// the output relies on the break arriving as a write of its own), then flushes.
void print_line(std::string_view line);

}  // namespace quillmere::text
