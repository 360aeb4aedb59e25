#include "pipeline/command_line.hpp"

#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <iostream>

#include "host/platform.hpp"
#include "pipeline/batch.hpp"
#include "pipeline/discovery.hpp"
#include "pipeline/export.hpp"
#include "pipeline/master.hpp"
#include "pipeline/report_sink.hpp"
#include "quillmere/version.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline {

namespace {

constexpr const char* PROGRAM = "quillmere-cli";
constexpr int USAGE_ERROR = 2;
constexpr int COMMAND_FAILED = 1;
// What a shell reports for a program that Ctrl-C stopped (128 + SIGINT).
constexpr int INTERRUPTED = 130;

// Set by Ctrl-C while a command runs. A signal handler may touch nothing but such a flag,
// so it is the program's one global: the command sees it at its next report or sheet and
// stops there, leaving the master as it was.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void on_interrupt(int) {
  interrupted.store(true);
  // A second Ctrl-C ends the program at once, as it would have without this handler.
  std::signal(SIGINT, SIG_DFL);
}

// Ctrl-C asks the command to stop while the object lives.
class InterruptStopsTheRun {
 public:
  InterruptStopsTheRun() : previous_(std::signal(SIGINT, on_interrupt)) {}
  ~InterruptStopsTheRun() { std::signal(SIGINT, previous_ == SIG_ERR ? SIG_DFL : previous_); }
  InterruptStopsTheRun(const InterruptStopsTheRun&) = delete;
  InterruptStopsTheRun& operator=(const InterruptStopsTheRun&) = delete;

 private:
  void (*previous_)(int);
};

// Help as the command line shows it: a subcommand's help text stands in its parent's list
// only, not again above the subcommand's own help.
class Formatter : public CLI::Formatter {
 public:
  std::string make_description(const CLI::App* app) const override {
    return app->get_parent() == nullptr ? CLI::Formatter::make_description(app) : "";
  }
  /// The usage line that heads the help of `app`, for usage errors.
  std::string usage(const CLI::App& app) const {
    std::string name = PROGRAM;
    if (app.get_parent() != nullptr) name += " " + app.get_name();
    return make_usage(&app, name);
  }
};

// The first argument that is not an option: the subcommand's place.
std::optional<std::string> named_command(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') return std::string(argv[i]);
  }
  return std::nullopt;
}

// What a user reads for a usage error: what was wrong, in the words of the command line.
std::string describe_usage_error(const CLI::ParseError& e, const CLI::App& app,
                                 const CLI::App* command, const std::optional<std::string>& named) {
  const std::string what = e.what();
  if (command == nullptr) {
    if (!named) return "the following arguments are required: command";
    std::string choices;
    for (const CLI::App* sub : app.get_subcommands({})) {
      choices += (choices.empty() ? "'" : ", '") + sub->get_name() + "'";
    }
    return "argument command: invalid choice: '" + *named + "' (choose from " + choices + ")";
  }
  if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
    std::string missing;
    for (const CLI::Option* opt : command->get_options()) {
      if (opt->get_required() && opt->count() == 0) {
        missing += (missing.empty() ? "" : ", ") + opt->get_name();
      }
    }
    return "the following arguments are required: " + (missing.empty() ? what : missing);
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    return "argument " + what.substr(0, what.find(':')) + ": expected one argument";
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    const std::size_t colon = what.find(": ");
    return "unrecognized arguments: " +
           (colon == std::string::npos ? what : what.substr(colon + 2));
  }
  return what;
}

}  // namespace

int run_command_line(int argc, const char* const* argv) {
  CLI::App app("Boiler Safety Report batch pipeline", PROGRAM);
  // On Windows CLI11 would take "/reports" for an option; paths are never options here.
  app.allow_windows_style_options(false);
  const auto formatter = std::make_shared<Formatter>();
  app.formatter(formatter);
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string(PROGRAM) + " " + VERSION,
                       "print the program's version and exit");

  CLI::App* discover =
      app.add_subcommand("discover", "scan a folder and list every label seen, with counts");
  std::string discover_input;
  std::string discover_out = "discovery.csv";
  discover->add_option("input", discover_input, "folder of .docx files, or a glob pattern")
      ->required();
  discover->add_option("-o,--out", discover_out, "CSV output path (default: discovery.csv)");
  bool suggest = false;
  CLI::Option* suggest_flag = discover->add_flag(
      "--suggest", suggest,
      "suggest canonical names for labels that look like variants of one another");
  std::string discover_synonyms;
  CLI::Option* synonyms_option =
      discover
          ->add_option("--synonyms", discover_synonyms,
                       "your synonyms CSV (default: synonyms.csv beside the output, if there)")
          ->needs(suggest_flag);

  CLI::App* exporter =
      app.add_subcommand("export", "parse a folder and write the final Excel workbook");
  std::string export_input;
  std::string export_out = "boiler_data.xlsx";
  std::string export_mapping;
  exporter->add_option("input", export_input, "folder of .docx files, or a glob pattern")
      ->required();
  exporter->add_option("-o,--out", export_out, "Excel output path (default: boiler_data.xlsx)");
  CLI::Option* mapping_option = exporter->add_option(
      "--mapping", export_mapping, "discovery-style CSV with a filled-in 'canonical' column");
  bool skip_exported = false;
  CLI::Option* skip_flag =
      exporter->add_flag("--skip-exported", skip_exported,
                         "leave out the reports whose rows the master holds already");
  bool replace_exported = false;
  exporter
      ->add_flag("--replace-exported", replace_exported,
                 "replace the master's rows of the reports it holds already by this run's")
      ->excludes(skip_flag);
  std::size_t history_kept = DEFAULT_HISTORY_KEPT;
  exporter->add_option("--history", history_kept,
                       "how many earlier masters to keep in the history folder (default: 10)");

  CLI::App* restorer = app.add_subcommand(
      "restore", "put an earlier master from its history folder back, undoing exports");
  std::string restore_copy;
  std::string restore_master;
  restorer->add_option("copy", restore_copy, "the kept copy, in the master's history folder")
      ->required();
  CLI::Option* master_option =
      restorer->add_option("--master", restore_master,
                           "the master to replace (default: the one the copy was kept from)");

  const std::optional<std::string> named = named_command(argc, argv);
  CLI::App* command = nullptr;
  if (named) {
    for (CLI::App* sub : app.get_subcommands({})) {
      if (sub->get_name() == *named) command = sub;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what() << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    const CLI::App& context = command != nullptr ? *command : app;
    std::cerr << formatter->usage(context) << PROGRAM
              << (command != nullptr ? " " + command->get_name() : std::string()) << ": error: "
              << text::with_controls_shown(describe_usage_error(e, app, command, named)) << "\n";
    return USAGE_ERROR;
  }

  const InterruptStopsTheRun ctrl_c;
  TerminalSink sink(std::cout, std::cerr, platform::stderr_is_terminal(), &interrupted);
  try {
    // The arguments become paths here, and stay paths from here inward.
    if (discover->parsed()) {
      CommandArgs args;
      args.input = text::path_from_utf8(discover_input);
      args.out = text::path_from_utf8(discover_out);
      args.suggest = suggest;
      if (synonyms_option->count() > 0) args.synonyms = text::path_from_utf8(discover_synonyms);
      cmd_discover(args, sink);
    } else if (exporter->parsed()) {
      CommandArgs args;
      args.input = text::path_from_utf8(export_input);
      args.out = text::path_from_utf8(export_out);
      if (mapping_option->count() > 0) args.mapping = text::path_from_utf8(export_mapping);
      args.in_master = replace_exported ? ReportsInMaster::Replace
                       : skip_exported  ? ReportsInMaster::LeaveOut
                                        : ReportsInMaster::AddAgain;
      args.history_kept = history_kept;
      cmd_export(args, sink);
    } else if (restorer->parsed()) {
      std::optional<std::filesystem::path> master;
      if (master_option->count() > 0) master = text::path_from_utf8(restore_master);
      cmd_restore(text::path_from_utf8(restore_copy), master, DEFAULT_HISTORY_KEPT, sink);
    }
  } catch (const Failure& f) {
    sink.warning(f.describe());
    return f.kind() == FailureKind::Cancelled ? INTERRUPTED : COMMAND_FAILED;
  } catch (const std::exception& e) {
    sink.warning(e.what());
    return COMMAND_FAILED;
  }
  return 0;
}

}  // namespace quillmere::pipeline
