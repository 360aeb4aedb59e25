// quillmere-cli discover|export ...: the pipeline's command line.
#include "pipeline/run_pipeline.hpp"

int main(int argc, char** argv) {
  return quillmere::pipeline::main(argc, argv);
}
