// quillmere-convert PATTERN OUTPUT.xlsx: every report matching PATTERN into one workbook.
#include <cstring>
#include <iostream>

#include "host/platform.hpp"
#include "pipeline/convert.hpp"
#include "quillmere/version.hpp"
#include "text/failure.hpp"
#include "text/print.hpp"
#include "text/text.hpp"

int main(int argc, char** argv) {
  quillmere::text::use_utf8_console();
  quillmere::platform::report_file_size_limit_as_error();
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "quillmere-convert " << quillmere::VERSION << "\n";
    return 0;
  }
  if (argc < 3) {
    std::cerr << "usage: quillmere-convert PATTERN OUTPUT.xlsx\n"
                 "  Reads every report (.docx, .docm) matching PATTERN, e.g. 'reports/*.docx',\n"
                 "  and writes their tables to the workbook OUTPUT.xlsx.\n";
    return 2;
  }
  try {
    quillmere::pipeline::run_converter(argv[1], quillmere::text::path_from_utf8(argv[2]));
  } catch (const quillmere::Failure& f) {
    quillmere::text::print_note(std::string("quillmere-convert: ") + f.what());
    return 1;
  } catch (const std::exception& e) {
    quillmere::text::print_note(std::string("quillmere-convert: ") + e.what());
    return 1;
  }
  return 0;
}
