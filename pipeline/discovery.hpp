// Discovery: every label a batch of reports carries, with counts, in a CSV file that the
// user fills in to map the labels of an export.
//
//     TerminalSink sink(std::cout, std::cerr, false);
//     DiscoveryResult found = cmd_discover(args, sink);  // reports its lines to `sink`
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/batch.hpp"
#include "pipeline/report_sink.hpp"
#include "table/records.hpp"

namespace quillmere::pipeline {

/// What a discovery found and wrote.
struct DiscoveryResult {
  std::size_t files = 0;                            ///< reports read; 0 when none matched
  std::size_t labels = 0;                           ///< records of the discovery CSV
  std::vector<table::ErrorRecord> failed;           ///< the reports that could not be read
  std::optional<std::filesystem::path> csv;         ///< the discovery CSV: `args.out`
  std::optional<std::filesystem::path> errors_csv;  ///< written when some report failed
  /// The notes of this run that the user must not miss (reports already in the master,
  /// values dropped, files that added nothing, ...), each as the sink was told it.
  std::vector<std::string> warnings;
};

/// Discovery: reads the batch of `args.input`, writes the discovery CSV at `args.out`, the
/// record of which labels share a row beside it ("out/discovery_rows.csv", which the review
/// of the list counts dropped values from; one that cannot be written is warned of) and,
/// when some file failed, the errors CSV beside it ("out/discovery_errors.csv"), reporting a
/// line to `sink` for each step and its progress while reading. Reports a line, and a note
/// of why, and writes nothing when no report matched. Fails with OSError before reading a
/// report when one of these files would be written over a report of the batch or when the
/// folder of `args.out` is missing or cannot be written, and with Cancelled, having written
/// nothing, when `sink` asks it to stop. A discovery CSV already at `args.out` whose
/// canonical column holds names is kept beside it ("out/discovery_backup.csv"), and its
/// names are carried into the new file, which a warning reports. The files read that gave
/// no row are named in a warning.
DiscoveryResult cmd_discover(const CommandArgs& args, ReportSink& sink);

}  // namespace quillmere::pipeline
