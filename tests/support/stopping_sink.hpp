// A run that is asked to stop once it starts writing the master, as the window's Cancel or a
// Ctrl-C asks it then.
#pragma once

#include <cstddef>
#include <string_view>

#include "pipeline/report_sink.hpp"

namespace quillmere::test {

/// Drops the lines and warnings, and asks to stop from the first progress of WritingMaster on.
class StopWhileWritingMaster : public pipeline::ReportSink {
 public:
  void line(std::string_view) override {}
  void warning(std::string_view) override {}
  void progress(pipeline::Stage stage, std::size_t, std::size_t) override {
    writing = writing || stage == pipeline::Stage::WritingMaster;
  }
  bool stop_requested() override { return writing; }
  bool writing = false;
};

}  // namespace quillmere::test
