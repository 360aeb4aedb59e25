#include "pipeline/report_sink.hpp"

#include <ostream>

#include "text/print.hpp"

namespace quillmere::pipeline {

std::string_view stage_name(Stage stage) {
  switch (stage) {
    case Stage::ReadingReports:
      return "Reading reports";
    case Stage::ReadingMaster:
      return "Reading the master";
    case Stage::WritingMaster:
      return "Writing the master";
    case Stage::WritingWorkbook:
      return "Writing the run workbook";
    case Stage::WaitingForLock:
      return "Waiting for another export";
  }
  return "Working";
}

std::string_view command_line_name(Control control) {
  switch (control) {
    case Control::SkipExported:
      return "--skip-exported";
    case Control::ReplaceExported:
      return "--replace-exported";
    case Control::Restore:
      return "quillmere-cli restore";
    case Control::Out:
      return "--out";
    case Control::Mapping:
      return "--mapping";
  }
  return "";
}

std::string progress_count(Stage stage, std::size_t done, std::size_t total) {
  const char* unit = stage == Stage::ReadingReports   ? " files"
                     : stage == Stage::WaitingForLock ? " seconds"
                                                      : " sheets";
  return std::to_string(done) + " of " + std::to_string(total) + unit;
}

std::string progress_text(Stage stage, std::size_t done, std::size_t total) {
  return std::string(stage_name(stage)) + ": " + progress_count(stage, done, total);
}

TerminalSink::TerminalSink(std::ostream& out, std::ostream& err, bool show_progress,
                           const std::atomic<bool>* stop)
    : out_(out), err_(err), show_progress_(show_progress), stop_(stop) {}

TerminalSink::~TerminalSink() {
  wipe_progress();
}

void TerminalSink::line(std::string_view text) {
  wipe_progress();
  text::write_line(out_, text);
}

void TerminalSink::warning(std::string_view text) {
  wipe_progress();
  text::write_line(err_, text);
}

void TerminalSink::progress(Stage stage, std::size_t done, std::size_t total) {
  if (!show_progress_) return;
  if (done >= total) {  // the stage is over: nothing of it stays on the screen
    wipe_progress();
    return;
  }
  std::string shown = progress_text(stage, done, total);
  if (stop_requested()) shown += " - stopping";
  const std::size_t length = shown.size();
  // A shorter line than the last covers the rest of it with blanks.
  if (length < shown_) shown.append(shown_ - length, ' ');
  err_ << '\r' << shown << std::flush;
  shown_ = length;
}

bool TerminalSink::stop_requested() {
  return stop_ != nullptr && stop_->load();
}

void TerminalSink::wipe_progress() {
  if (shown_ == 0) return;
  err_ << '\r' << std::string(shown_, ' ') << '\r' << std::flush;
  shown_ = 0;
}

}  // namespace quillmere::pipeline
