// The pipeline's command line, quillmere-cli: discover, export and restore.
#pragma once

namespace quillmere::pipeline {

/// Parses `argv` and runs the chosen subcommand, its lines on standard output and its notes
/// and progress on standard error. Returns the process's exit status: 0 after a run, help
/// or the version, 2 on a usage error, 1 when a command fails (its description on standard
/// error), 130 when Ctrl-C stopped it.
int run_command_line(int argc, const char* const* argv);

}  // namespace quillmere::pipeline
