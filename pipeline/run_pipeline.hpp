// The batch pipeline's front door: the commands over a batch of reports, one header each.
//
//     CommandArgs args{.input = "reports", .out = "out/discovery.csv"};
//     TerminalSink sink(std::cout, std::cerr, false);
//     DiscoveryResult found = cmd_discover(args, sink);  // reports its lines to `sink`
#pragma once

#include "pipeline/batch.hpp"         // CommandArgs, resolve_paths
#include "pipeline/command_line.hpp"  // run_command_line: quillmere-cli
#include "pipeline/convert.hpp"       // run_converter: quillmere-convert
#include "pipeline/discovery.hpp"     // cmd_discover: the labels of a batch
#include "pipeline/export.hpp"        // cmd_export, master_path_for
#include "pipeline/join.hpp"          // build_combined_sheet: boilers with their summary rows
#include "pipeline/mapping.hpp"       // load_mapping, read_mapping_lines: the label mapping
#include "pipeline/master.hpp"        // read_master, cmd_restore, is_master_workbook
#include "pipeline/renaming.hpp"      // map_batch, report_mapping_use
#include "pipeline/report_sink.hpp"   // ReportSink, TerminalSink, Stage
