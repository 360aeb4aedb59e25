#include "text/print.hpp"

#include <iostream>

namespace quillmere::text {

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
