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

void print_line(std::string_view line) {
  std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cout.write("\n", 1);
  std::cout.flush();
}

void print_note(std::string_view line) {
  std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cerr.write("\n", 1);
  std::cerr.flush();
}

}  // namespace quillmere::text
