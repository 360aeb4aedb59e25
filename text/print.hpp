// The one way the system prints its progress and result lines, and its notes beside them.
#pragma once

#include <iosfwd>
#include <string_view>

namespace quillmere::text {

/// Makes the console show the UTF-8 text the system prints: Windows consoles read what a
/// program writes in their OEM code page unless told otherwise. Nothing on other hosts.
/// Called once at the start of each program.
void use_utf8_console();

/// Writes `line` and then "\n" to `out` as two separate writes (callers that collect the
/// output piece by piece see the break on its own), then flushes.
void write_line(std::ostream& out, std::string_view line);

/// Writes `line` and then "\n" to std::cout as two separate writes (a window that captures
/// the output relies on the break arriving as a write of its own), then flushes.
void print_line(std::string_view line);

/// Writes `line` and then "\n" to std::cerr in the same way: what a run reports beside its
/// result lines (what the mapping did, names carried over), which callers that read
/// standard output never see and the window's log shows.
void print_note(std::string_view line);

}  // namespace quillmere::text
