// A command's progress and its caller's wish to stop it, as the steps below it take them.
#pragma once

#include <string>

#include "pipeline/report_sink.hpp"
#include "table/progress.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline::detail {

/// The progress of `stage` for the steps below a command: each count goes to `sink`, and
/// when `sink` asks to stop, the step fails with Cancelled ("stopped while reading reports,
/// after 12 of 50 files"), which the step lets pass so that it leaves its files as they were.
inline table::Progress progress_to(ReportSink& sink, Stage stage) {
  return [&sink, stage](std::size_t done, std::size_t total) {
    sink.progress(stage, done, total);
    if (!sink.stop_requested()) return;
    throw Failure(FailureKind::Cancelled, "stopped while " + text::to_lower(stage_name(stage)) +
                                              ", after " + progress_count(stage, done, total));
  };
}

/// Runs `step` and gives what it gives; when the user stopped it, fails on with `left`, what
/// the stop left behind, after the stop's message ("...; nothing was written"). Other
/// failures pass unchanged.
template <typename Step>
auto telling_what_a_stop_left(const std::string& left, Step&& step) {
  try {
    return step();
  } catch (const Failure& f) {
    if (f.kind() != FailureKind::Cancelled) throw;
    throw Failure(f.kind(), std::string(f.what()) + "; " + left);
  }
}

}  // namespace quillmere::pipeline::detail
