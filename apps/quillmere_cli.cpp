// quillmere-cli discover|export ...: the pipeline's command line.
#include "pipeline/command_line.hpp"
#include "text/print.hpp"

int main(int argc, char** argv) {
  quillmere::text::use_utf8_console();
  return quillmere::pipeline::run_command_line(argc, argv);
}
