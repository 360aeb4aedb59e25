// quillmere-cli discover|export ...: the pipeline's command line.
#include "host/platform.hpp"
#include "pipeline/command_line.hpp"
#include "text/print.hpp"

int main(int argc, char** argv) {
  quillmere::text::use_utf8_console();
  quillmere::platform::report_file_size_limit_as_error();
  return quillmere::pipeline::run_command_line(argc, argv);
}
