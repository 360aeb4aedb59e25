/*
 * Sends result lines and notes through write_line, so both streams get the same line ending and
 * flush.
 */
#include "text/print.hpp"

#include <iostream>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace quillmere::text {

void use_utf8_console() {
#if defined(_WIN32)
  SetConsoleOutputCP(CP_UTF8);
#endif
}

void write_line(std::ostream& out, std::string_view line) {
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.write("\n", 1);
  // Without the flush, a line could sit in the buffer while a piped reader waits.
  out.flush();
}

void print_line(std::string_view line) {
  write_line(std::cout, line);
}

void print_note(std::string_view line) {
  write_line(std::cerr, line);
}

}  // namespace quillmere::text
