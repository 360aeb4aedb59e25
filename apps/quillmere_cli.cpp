// quillmere-cli discover|export ...: the pipeline's command line.
#include "pipeline/run_pipeline.hpp"
#include "text/print.hpp"

int main(int argc, char** argv) {
  quillmere::text::use_utf8_console();
  return quillmere::pipeline::main(argc, argv);
}
