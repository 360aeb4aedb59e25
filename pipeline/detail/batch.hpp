// The opening that the commands share: announcing the batch, refusing to write over what a
// command reads, and reading the reports.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/report_sink.hpp"
#include "report_reader/parse_boiler_report.hpp"
#include "text/failure.hpp"

namespace quillmere::pipeline::detail {

/// The reports of `input` (resolve_paths), told to `sink`: "No .docx files matched: X" when
/// there are none, else "Parsing N file(s)...".
std::vector<std::filesystem::path> announce_batch(const std::filesystem::path& input,
                                                  ReportSink& sink);

/// Fails with `kind` when `target` is one of the batch's `reports`: "cannot write
/// {written}: it is the report 'R', which {reader} reads; {remedy}", so that a run never
/// writes over its own input before it reads it.
void refuse_writing_over_a_report(FailureKind kind, const std::filesystem::path& target,
                                  const std::string& written,
                                  const std::vector<std::filesystem::path>& reports,
                                  std::string_view reader, std::string_view remedy);

/// Fails the same way, with `input` the description of what `written` is ("the mapping
/// file 'm.csv'").
[[noreturn]] void refuse_writing_over_an_input(FailureKind kind, const std::string& written,
                                               const std::string& input, std::string_view reader,
                                               std::string_view remedy);

/// Fails with WorkbookWriteError when `target` is a master workbook, which holds the rows
/// of every export: "cannot write {written}: it is a master workbook (...); {remedy}".
void refuse_replacing_a_master(const std::filesystem::path& target, const std::string& written,
                               std::string_view remedy);

/// Reads the batch with parse_all, its progress to `sink`. When `sink` asks to stop, fails
/// with Cancelled, its message ending in `left`, what the stop left behind.
report_reader::ParsedBatch read_reports(const std::vector<std::filesystem::path>& reports,
                                        ReportSink& sink, const std::string& left);

/// Reads the batch the same way with parse_each, handing each file to `each` as it is read.
void read_each_report(const std::vector<std::filesystem::path>& reports,
                      const report_reader::EachReport& each, ReportSink& sink,
                      const std::string& left);

}  // namespace quillmere::pipeline::detail
