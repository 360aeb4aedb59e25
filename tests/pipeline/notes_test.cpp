// What a run tells its user beside its lines: why an input matched nothing, which files
// added no row, the warnings a run hands its caller, the output folders checked before the
// batch is read, the temporaries an earlier run left beside the master, and the progress of
// writing the run workbook and of waiting for another export.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/files.hpp"
#include "host/platform.hpp"
#include "pipeline/detail/batch.hpp"
#include "pipeline/discovery.hpp"
#include "pipeline/export.hpp"
#include "pipeline/report_sink.hpp"
#include "table/xlsx.hpp"
#include "tests/support/docx_builder.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace quillmere::pipeline {
namespace {

namespace fs = std::filesystem;

// Everything a command reported, in order; a stop once `stop_at` has been reported; the
// window's words for the controls when `window_words`.
class Sink : public ReportSink {
 public:
  struct Tick {
    Stage stage;
    std::size_t done;
    std::size_t total;
    bool operator==(const Tick&) const = default;
  };
  std::vector<std::string> lines;
  std::vector<std::string> warnings;
  std::vector<Tick> ticks;
  std::optional<Stage> stop_at;
  bool window_words = false;
  // Called at each progress tick, before it is recorded.
  std::function<void(const Tick&)> on_tick;

  void line(std::string_view text) override { lines.emplace_back(text); }
  void warning(std::string_view text) override { warnings.emplace_back(text); }
  void progress(Stage stage, std::size_t done, std::size_t total) override {
    const Tick tick{stage, done, total};
    if (on_tick) on_tick(tick);
    ticks.push_back(tick);
  }
  bool stop_requested() override {
    return stop_at && std::any_of(ticks.begin(), ticks.end(),
                                  [&](const Tick& t) { return t.stage == *stop_at; });
  }
  std::string control_name(Control control) const override {
    if (!window_words) return ReportSink::control_name(control);
    switch (control) {
      case Control::SkipExported:
        return "\"Leave out reports already in the master\"";
      case Control::ReplaceExported:
        return "\"Replace their rows\"";
      case Control::Restore:
        return "\"Restore an earlier master...\"";
      case Control::Out:
        return "\"Output folder\"";
      case Control::Mapping:
        return "the mapping";
    }
    return "";
  }
  std::vector<Tick> ticks_of(Stage stage) const {
    std::vector<Tick> out;
    for (const Tick& t : ticks) {
      if (t.stage == stage) out.push_back(t);
    }
    return out;
  }
};

std::string shown(const fs::path& path) {
  return text::path_to_utf8(path);
}

// A report with one boiler table, and documents of other kinds.
std::string report_body(const std::string& mill) {
  return test::table({test::text_row({mill})}) + test::para("Boiler 1", "Heading3") +
         test::table({test::text_row({"Boiler No.", "R1", "Make", "Alder"})});
}
const std::string LETTER = test::para("Dear Sir, the feed pump is on order.");
// A title block alone: the factory's name, but no table under a heading.
const std::string TITLE_ONLY = test::table({test::text_row({"Mill without tables"})});

// A file with `bytes`, its folders made.
void put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  test::write_file(path, bytes);
}

void write_report(const fs::path& path, const std::string& mill = "Mill A") {
  fs::create_directories(path.parent_path());
  test::make_docx(path, report_body(mill));
}
void write_letter(const fs::path& path) {
  fs::create_directories(path.parent_path());
  test::make_docx(path, LETTER);
}

// -- the input that matched nothing -------------------------------------------------------

TEST(NothingMatched, TheNoteSaysWhy) {
  test::TempDir dir;
  const fs::path& d = dir.path();
  const fs::path in = d / "in";
  const std::string in_text = shown(in);
  const char sep = fs::path::preferred_separator;
  const auto joined = [&](std::string_view a, std::string_view b) {
    return in_text + sep + std::string(a) + (b.empty() ? "" : sep + std::string(b));
  };
  // A name in the folder, joined as the host joins paths.
  const auto at = [&](std::string_view name) { return joined(name, ""); };
  const struct {
    const char* name;
    std::function<void()> set_up;
    fs::path input;
    std::optional<std::string> note;
  } cases[] = {
      {"a folder that does not exist", [&] { fs::create_directories(in); }, in / "nosuchdir",
       "the folder '" + at("nosuchdir") + "' does not exist"},
      {"the folder of a pattern does not exist", [] {}, in / "2024" / "*.docx",
       "the folder '" + in_text + "' does not exist"},
      {"the folder of a pattern is a file", [&] { put(d / "notes.txt", "x"); },
       d / "notes.txt" / "*.docx", "'" + shown(d / "notes.txt") + "' is a file, not a folder"},
      {"reports one level down in month folders",
       [&] {
         write_report(in / "2024-01" / "a.docx");
         write_report(in / "2024-01" / "b.docm");
         write_report(in / "2024-02" / "c.docx");
         write_report(in / "2024-02" / "~$c.docx");  // Word's owner file: not counted
         write_report(in / ".hidden" / "d.docx");    // a hidden folder is not searched
         put(in / "readme.txt", "the reports are in the month folders");
       },
       in,
       "the folder '" + in_text +
           "' holds no .docx or .docm file itself, but its subfolders "
           "hold 3: '" +
           joined("2024-01", "") + "' (2); '" + joined("2024-02", "") +
           "' (1). A run reads one folder, not its subfolders: name one of these, or all of them "
           "at once with the pattern '" +
           joined("*", "*.doc[xm]") + "'"},
      {"reports deeper down",
       [&] {
         write_report(in / "2024" / "01" / "a.docx");
         write_report(in / "2024" / "02" / "b.docx");
         write_report(in / "2025" / "c.docx");
       },
       in,
       "the folder '" + in_text +
           "' holds no .docx or .docm file itself, but its subfolders "
           "hold 3: '" +
           joined("2024", "") + "' (2); '" + joined("2025", "") +
           "' (1). A run reads one folder, not its subfolders: name one of these"},
      {"a pattern that matches only other kinds",
       [&] {
         put(in / "a.doc", "old Word");
         put(in / "b.pdf", "%PDF");
         put(in / ".c.odt", "hidden");
         fs::create_directories(in / "v1.2");  // a folder is no file of another kind
       },
       in / "*.docx",
       "no file matches '" + at("*.docx") + "', but 2 file(s) of other kinds match '" + at("*.*") +
           "': a.doc; b.pdf; to read a .doc file, open it in Word and save it as "
           ".docx"},
      {"a file name that exists only with another extension",
       [&] { put(in / "report.pdf", "%PDF"); }, in / "report.docx",
       "'" + at("report.docx") + "' does not exist, but 1 file(s) of other kinds match '" +
           at("report.*") + "': report.pdf"},
      {"a file that does not exist", [&] { fs::create_directories(in); }, in / "report.docx",
       "'" + at("report.docx") + "' does not exist"},
      {"a pattern that matches nothing in a folder of reports",
       [&] { write_report(in / "a.docx"); }, in / "zz*.docx", std::nullopt},
      {"a folder of other files",
       [&] {
         put(in / "notes.txt", "x");
         put(in / "a.doc", "old Word");
         put(in / "~$a.docx", "owner");
         put(in / ".DS_Store", "hidden");
       },
       in,
       "the folder '" + in_text +
           "' holds no .docx or .docm report, but 3 other file(s): "
           "a.doc; notes.txt; ~$a.docx (the lock file of a document open in Word); to read a .doc "
           "file, open it in Word and save it as .docx"},
      {"an owner file named alone", [&] { put(in / "~$a.docx", "owner"); }, in / "~$a.docx",
       "'" + at("~$a.docx") + "' is the lock file of a document open in Word, no report"},
      {"subfolders without reports",
       [&] {
         fs::create_directories(in / "empty");
         put(in / "old" / "a.doc", "x");
       },
       in, "the folder '" + in_text + "' and its subfolders hold no .docx or .docm file"},
      {"an empty folder", [&] { fs::create_directories(in); }, in,
       "the folder '" + in_text + "' is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(in);
    c.set_up();
    ASSERT_TRUE(resolve_paths(c.input).empty());
    EXPECT_EQ(detail::why_nothing_matched(c.input), c.note);
    // Both commands: the line as always, then the note, which the result hands on too.
    for (const bool is_export : {false, true}) {
      Sink sink;
      const CommandArgs args{c.input, d / (is_export ? "boiler_data.xlsx" : "discovery.csv"),
                             std::nullopt};
      const std::vector<std::string> warnings =
          is_export ? cmd_export(args, sink).warnings : cmd_discover(args, sink).warnings;
      EXPECT_EQ(sink.lines, std::vector<std::string>{"No .docx files matched: " + shown(c.input)});
      const std::vector<std::string> notes =
          c.note ? std::vector<std::string>{*c.note} : std::vector<std::string>{};
      EXPECT_EQ(sink.warnings, notes);
      EXPECT_EQ(warnings, notes);
      EXPECT_TRUE(sink.ticks.empty());
    }
  }
}

// The search of the subfolders stops at its bound, and says so; a link back up is not
// followed round.
TEST(NothingMatched, TheSubfolderSearchIsBounded) {
  test::TempDir dir;
  const fs::path in = dir.path() / "in";
  for (int i = 0; i < 10; ++i) write_report(in / "sub" / (std::to_string(i) + ".docx"));
  const std::string head = "the folder '" + shown(in) +
                           "' holds no .docx or .docm file itself, but its subfolders hold ";
  const std::string sub = "'" + shown(in / "sub") + "'";
  // "sub" is the first entry, then its files: five entries are the folder and four reports.
  EXPECT_EQ(detail::why_nothing_matched(in, {.max_entries = 5}),
            head + "at least 4: " + sub +
                " (4) (the search stopped after 5 entries). A run reads one folder, not its "
                "subfolders: name one of these");
  EXPECT_EQ(detail::why_nothing_matched(in),
            head + "10: " + sub +
                " (10). A run reads one folder, not its subfolders: name one of these, or all of "
                "them at once with the pattern '" +
                shown(in / "*" / "*.docx") + "'");
#if !defined(_WIN32)
  fs::create_directory_symlink("..", in / "sub" / "up");
  EXPECT_EQ(detail::why_nothing_matched(in),
            head + "10: " + sub +
                " (10). A run reads one folder, not its subfolders: name one of these, or all of "
                "them at once with the pattern '" +
                shown(in / "*" / "*.docx") + "'");
#endif
}

// -- files that add nothing -----------------------------------------------------------------

// A batch of two reports, letters, a title block alone and a file that is no package.
struct MixedBatch {
  test::TempDir dir;
  fs::path in = dir.path() / "in";
  fs::path out = dir.path() / "out";
  explicit MixedBatch(int letters) {
    fs::create_directories(out);
    write_report(in / "a_report.docx", "Mill A");
    write_report(in / "b_report.docx", "Mill B");
    for (int i = 0; i < letters; ++i) write_letter(in / ("letter" + std::to_string(i) + ".docx"));
    test::make_docx(in / "title_only.docx", TITLE_ONLY);
    test::write_file(in / "broken.docx", "not a package");
  }
};

TEST(FilesWithoutRows, AreNamedAfterTheyAreRead) {
  MixedBatch batch(6);  // 10 files: 2 reports, 6 letters, a title block, one broken
  const std::string names =
      "letter0.docx; letter1.docx; letter2.docx; letter3.docx; letter4.docx; and 2 more";
  {
    Sink sink;
    const DiscoveryResult found =
        cmd_discover({batch.in, batch.out / "discovery.csv", std::nullopt}, sink);
    const std::string note =
        "discovery: 7 of 10 file(s) hold no Boiler, Operator Information or Executive Summary "
        "table, so they add no row: " +
        names;
    const std::string failed =
        "1 file(s) failed to parse -> " + shown(batch.out / "discovery_errors.csv");
    EXPECT_EQ(sink.warnings, std::vector<std::string>{note});
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"Parsing 10 file(s)...",
                                                    "5 unique labels across 10 file(s) -> " +
                                                        shown(batch.out / "discovery.csv"),
                                                    failed}));
    EXPECT_EQ(found.warnings, (std::vector<std::string>{note, failed}));
  }
  {
    Sink sink;
    const ExportResult done =
        cmd_export({batch.in, batch.out / "boiler_data.xlsx", std::nullopt}, sink);
    const std::string note =
        "export: 7 of 10 file(s) hold no Boiler, Operator Information or Executive Summary "
        "table, so they add no row: " +
        names;
    ASSERT_FALSE(sink.warnings.empty());
    EXPECT_EQ(sink.warnings.front(), note);
    EXPECT_EQ(sink.lines.size(), 8u);
    EXPECT_EQ(sink.lines[1], "Boilers: 2 rows, 5 columns");
    EXPECT_EQ(done.warnings, (std::vector<std::string>{note, "Errors: 1 file(s) failed to parse"}));
  }
}

// When no file read holds a table, the note says that the folder may hold other documents;
// the files that failed are counted apart.
TEST(FilesWithoutRows, EveryFileSuchSaysTheFolderMayHoldOtherDocuments) {
  test::TempDir dir;
  const fs::path in = dir.path() / "letters";
  for (const char* name : {"a.docx", "b.docx", "c.docm"}) write_letter(in / name);
  const std::string tail =
      "Boiler, Operator Information or Executive Summary table, so they add no row: a.docx; "
      "b.docx; c.docm. '" +
      shown(in) + "' may hold other documents than boiler safety reports";
  {
    Sink sink;
    const DiscoveryResult found = cmd_discover({in, dir.path() / "d.csv", std::nullopt}, sink);
    EXPECT_EQ(sink.warnings,
              std::vector<std::string>{"discovery: none of the 3 file(s) holds a " + tail});
    EXPECT_EQ(found.warnings, sink.warnings);
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"Parsing 3 file(s)...",
                                                    "0 unique labels across 3 file(s) -> " +
                                                        shown(dir.path() / "d.csv")}));
  }
  test::write_file(in / "broken.docx", "not a package");
  Sink sink;
  const ExportResult done = cmd_export({in, dir.path() / "boiler_data.xlsx", std::nullopt}, sink);
  const std::string note = "export: none of the 3 file(s) that could be read holds a " + tail;
  const std::string nothing =
      "export: nothing was exported: no file of this run gave a row; the run workbook '" +
      shown(dir.path() / "boiler_data.xlsx") + "' holds no Boilers or Operators row";
  EXPECT_EQ(sink.warnings, (std::vector<std::string>{note, nothing}));
  EXPECT_EQ(done.warnings,
            (std::vector<std::string>{note, nothing, "Errors: 1 file(s) failed to parse"}));
  // The run workbook is written all the same: its sheets, the failed file in Errors.
  const std::vector<table::WorkbookSheet> run =
      table::read_workbook(dir.path() / "boiler_data.xlsx");
  ASSERT_EQ(run.size(), 3u);
  EXPECT_TRUE(run[0].table.columns.empty());
  EXPECT_TRUE(run[1].table.columns.empty());
  EXPECT_EQ(run[2].table.rows.size(), 1u);
}

// -- the warnings of an export ------------------------------------------------------------

struct ExportFolder {
  test::TempDir dir;
  fs::path in = dir.path() / "in";
  fs::path out = dir.path() / "out";
  ExportFolder() {
    fs::create_directories(out);
    write_report(in / "a.docx", "Mill A");
    write_report(in / "b.docx", "Mill B");
  }
  CommandArgs args() const { return {in, out / "boiler_data.xlsx", std::nullopt}; }
  fs::path master() const { return out / "master_boiler_data.xlsx"; }
};

// Every warning was told to the sink as the result gives it (the failed files as their
// line); the options are named by the sink's words.
TEST(ExportWarnings, NameTheRunsTroublesInTheCallersWords) {
  for (const bool window_words : {false, true}) {
    SCOPED_TRACE(window_words ? "the window's words" : "the command line's words");
    ExportFolder f;
    Sink first;
    first.window_words = window_words;
    EXPECT_TRUE(cmd_export(f.args(), first).warnings.empty());

    Sink again;
    again.window_words = window_words;
    const ExportResult twice = cmd_export(f.args(), again);
    const std::string skip =
        window_words ? "\"Leave out reports already in the master\"" : "--skip-exported";
    const std::string replace = window_words ? "\"Replace their rows\"" : "--replace-exported";
    const std::string restore =
        window_words ? "\"Restore an earlier master...\"" : "quillmere-cli restore";
    const std::string head = "master '" + shown(f.master()) + "': ";
    EXPECT_EQ(twice.warnings,
              std::vector<std::string>{head +
                                       "2 of this run's 2 report(s) are in the master already, "
                                       "and their rows will be there twice: a.docx; b.docx (" +
                                       skip + " leaves them out of the run, " + replace +
                                       " replaces their rows)"});
    ASSERT_EQ(again.warnings.size(), 2u);
    EXPECT_EQ(again.warnings[0], twice.warnings[0]);
    EXPECT_TRUE(again.warnings[1].ends_with("' (" + restore + " puts it back)"))
        << again.warnings[1];

    // Every report left out: nothing is exported, and the master stays as it was.
    CommandArgs skipping = f.args();
    skipping.in_master = ReportsInMaster::LeaveOut;
    Sink skipped;
    skipped.window_words = window_words;
    const ExportResult none = cmd_export(skipping, skipped);
    const std::vector<std::string> expected = {
        head +
            "2 report(s) left out of this run, as the master holds their rows already: "
            "a.docx; b.docx",
        "export: nothing was exported: every report of this run with rows was left out, as the "
        "master holds them; the run workbook '" +
            shown(f.out / "boiler_data.xlsx") + "' holds no Boilers or Operators row"};
    EXPECT_EQ(none.warnings, expected);
    EXPECT_EQ(skipped.warnings,
              (std::vector<std::string>{expected[0], expected[1],
                                        head + "this run adds no row to it, so it is left as it "
                                               "was"}));

    // A failure that points to an option names it in the caller's words too.
    CommandArgs over_a_report = f.args();
    over_a_report.out = f.in / "a.docx";
    Sink refused;
    refused.window_words = window_words;
    try {
      cmd_export(over_a_report, refused);
      ADD_FAILURE() << "an output over a report was taken";
    } catch (const Failure& e) {
      EXPECT_TRUE(std::string(e.what()).ends_with(
          "; choose another " + std::string(window_words ? "\"Output folder\"" : "--out")))
          << e.what();
    }
  }
}

TEST(ExportWarnings, ValuesDroppedByTheMergeRuleAreAWarning) {
  ExportFolder f;
  test::make_docx(f.in / "c.docx",
                  test::table({test::text_row({"Mill C"})}) + test::para("Boiler 1", "Heading3") +
                      test::table({test::text_row({"Make", "Alder", "Manufacturer", "Birch"})}));
  const fs::path mapping =
      test::write_file(f.dir.path() / "mapping.csv",
                       "sheet,label,num_files,num_rows_with_value,sample_value,canonical\n"
                       "Boilers,Manufacturer,1,1,Birch,Make\n");
  CommandArgs args = f.args();
  args.mapping = mapping;
  Sink sink;
  const ExportResult done = cmd_export(args, sink);
  const std::string dropped = "mapping '" + shown(mapping) +
                              "': 1 value(s) dropped where a row already had a value under the "
                              "name its label is renamed to: Boilers, c.docx, \"Manufacturer\" "
                              "(renamed to \"Make\")";
  EXPECT_EQ(done.warnings, std::vector<std::string>{dropped});
  EXPECT_NE(std::find(sink.warnings.begin(), sink.warnings.end(), dropped), sink.warnings.end());
}

// -- output folders checked before the batch is read -------------------------------------

// A folder that is missing, a file where the folder should be, or a folder that takes no
// file fails the run before its first report is read, with no progress of reading.
TEST(OutputFolders, AreCheckedBeforeTheBatchIsRead) {
  ExportFolder f;
  test::write_file(f.dir.path() / "a_file", "x");
  struct Case {
    const char* name;
    fs::path folder;
    std::string why;
  };
  std::vector<Case> cases = {
      {"missing", f.dir.path() / "missing",
       "the folder '" + shown(f.dir.path() / "missing") + "' does not exist"},
      {"a file", f.dir.path() / "a_file",
       "'" + shown(f.dir.path() / "a_file") + "' is a file, not a folder"},
  };
#if defined(__linux__)
  // A system folder where no file can be made, whoever runs the test (root included).
  if (fs::is_directory("/proc")) {
    cases.push_back(
        {"/proc", "/proc", "the folder '/proc' is not writable (No such file or directory)"});
  }
#endif
#if !defined(_WIN32)
  // Permission bits stop every user but the administrator; run as root, the probe finds
  // the folder writable, as it is, and this case is left out.
  if (::geteuid() != 0) {
    fs::create_directories(f.dir.path() / "read_only");
    fs::permissions(f.dir.path() / "read_only", fs::perms::owner_read | fs::perms::owner_exec);
    cases.push_back({"read-only", f.dir.path() / "read_only",
                     "the folder '" + shown(f.dir.path() / "read_only") +
                         "' is not writable (Permission denied)"});
  }
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool is_export : {false, true}) {
      const fs::path out = c.folder / (is_export ? "boiler_data.xlsx" : "discovery.csv");
      Sink sink;
      try {
        if (is_export) {
          cmd_export({f.in, out, std::nullopt}, sink);
        } else {
          cmd_discover({f.in, out, std::nullopt}, sink);
        }
        ADD_FAILURE() << "the run went on";
      } catch (const Failure& e) {
        EXPECT_EQ(e.kind(), is_export ? FailureKind::WorkbookWriteError : FailureKind::OSError);
        EXPECT_EQ(std::string(e.what()), "cannot write '" + shown(out) + "': " + c.why);
      }
      EXPECT_EQ(sink.lines, std::vector<std::string>{"Parsing 2 file(s)..."});
      EXPECT_TRUE(sink.ticks.empty()) << "a report was read";
    }
  }
  std::error_code ec;  // so that the folder can be removed
  fs::permissions(f.dir.path() / "read_only", fs::perms::owner_all, fs::perm_options::add, ec);
}

// -- temporaries left beside the master ----------------------------------------------------

// Where replace_file makes the temporaries of a file in `folder`.
fs::path temporaries_in(const fs::path& folder) {
#if defined(_WIN32)
  return folder / ".quillmere-temporary";
#else
  return folder;
#endif
}

TEST(LeftoverTemporaries, TheNextExportRemovesOnlyTheMastersOwn) {
  ExportFolder f;
  Sink first;
  cmd_export(f.args(), first);
  const fs::path temps = temporaries_in(f.out);
  fs::create_directories(temps);
  const fs::path leftover = temps / ".master_boiler_data.xlsx.0123456789abcdef.tmp";
  test::write_file(leftover, std::string(1 << 16, 'x'));  // an earlier master, half written
  std::vector<std::string> look_alikes = {
      ".master_boiler_data.xlsx.0123456789abcde.tmp",    // one digit short
      ".master_boiler_data.xlsx.0123456789abcdef0.tmp",  // one digit more
      ".master_boiler_data.xlsx.0123456789abcdeg.tmp",   // no hexadecimal digit
      ".master_boiler_data.xlsx.0123456789abcdef.tmp.bak",
      "master_boiler_data.xlsx.0123456789abcdef.tmp",  // no leading dot
      ".boiler_data.xlsx.0123456789abcdef.tmp",        // the run workbook's, another file's
      ".master_other.xlsx.0123456789abcdef.tmp",       // another master's
      "notes.tmp",
  };
  // Capitals are not the digits it writes; where the disk ignores case they name the
  // leftover itself.
  if (!platform::FILE_NAMES_IGNORE_CASE) {
    look_alikes.push_back(".master_boiler_data.xlsx.0123456789ABCDEF.tmp");
  }
  for (const std::string& name : look_alikes) test::write_file(temps / name, "keep me");
  // A folder of that name is no temporary of ours either.
  fs::create_directories(temps / ".master_boiler_data.xlsx.fedcba9876543210.tmp");

  Sink second;
  const ExportResult done = cmd_export(f.args(), second);
  EXPECT_FALSE(fs::exists(leftover));
  for (const std::string& name : look_alikes) {
    EXPECT_EQ(test::read_file(temps / name), "keep me") << name;
  }
  EXPECT_TRUE(fs::is_directory(temps / ".master_boiler_data.xlsx.fedcba9876543210.tmp"));
  const std::string note = "master '" + shown(f.master()) +
                           "': removed 1 temporary file(s) that an earlier export, stopped "
                           "before it could clean up, left beside it: '" +
                           shown(leftover) + "'";
  EXPECT_NE(std::find(second.warnings.begin(), second.warnings.end(), note), second.warnings.end());
  // Told, but not a warning for the completion box: nothing was lost.
  EXPECT_EQ(std::find(done.warnings.begin(), done.warnings.end(), note), done.warnings.end());
}

// -- progress: the run workbook, the lock, the master's sheets ----------------------------

std::string lock_file_of(const fs::path& master) {
  return shown(master.parent_path() / ("." + shown(master.filename()) + ".lock"));
}

// While another export holds the lock, the run says once whose export it waits for and
// counts the seconds; once the lock comes free, the run goes on.
TEST(WaitingForTheLock, IsToldAndCounted) {
  ExportFolder f;
  std::optional<host::FileLock> other =
      host::FileLock::try_acquire(text::path_from_utf8(lock_file_of(f.master())));
  ASSERT_TRUE(other);
  Sink sink;
  sink.on_tick = [&](const Sink::Tick& t) {
    if (t.stage == Stage::WaitingForLock) other.reset();  // the other export ends
  };
  const ExportResult done = cmd_export(f.args(), sink);
  EXPECT_EQ(done.master, f.master());
  EXPECT_EQ(
      sink.ticks_of(Stage::WaitingForLock),
      (std::vector<Sink::Tick>{{Stage::WaitingForLock, 0, 15}, {Stage::WaitingForLock, 15, 15}}));
  EXPECT_EQ(std::count_if(sink.warnings.begin(), sink.warnings.end(),
                          [](const std::string& w) { return w.find("waiting") != w.npos; }),
            1);
  EXPECT_EQ(sink.warnings.front(), "master '" + shown(f.master()) +
                                       "': another export is writing it; waiting for the export "
                                       "in '" +
                                       shown(f.out) + "' to finish (up to 15 seconds)");
  EXPECT_TRUE(done.warnings.empty());
}

// A stop asked for while waiting ends the run there: nothing written, and the temporaries
// beside the master, which the other export may be writing, left alone.
TEST(WaitingForTheLock, AStopEndsTheWaitAndTouchesNothing) {
  ExportFolder f;
  const fs::path temp = temporaries_in(f.out) / ".master_boiler_data.xlsx.0123456789abcdef.tmp";
  fs::create_directories(temp.parent_path());
  test::write_file(temp, "the other export's new master");
  const auto lock = host::FileLock::try_acquire(text::path_from_utf8(lock_file_of(f.master())));
  ASSERT_TRUE(lock);
  Sink sink;
  sink.stop_at = Stage::WaitingForLock;
  try {
    cmd_export(f.args(), sink);
    ADD_FAILURE() << "the run went on";
  } catch (const Failure& e) {
    EXPECT_EQ(e.kind(), FailureKind::Cancelled);
    EXPECT_EQ(std::string(e.what()),
              "stopped while waiting for another export, after 0 of 15 seconds; nothing was "
              "written, and the master '" +
                  shown(f.master()) + "' is as it was");
  }
  EXPECT_EQ(test::read_file(temp), "the other export's new master");
  EXPECT_FALSE(fs::exists(f.out / "boiler_data.xlsx"));
  EXPECT_FALSE(fs::exists(f.master()));
}

// Reading and writing the master count the same sheets, the user's own among them; the run
// workbook's three sheets are counted while it is written, and a stop there writes nothing.
TEST(MasterSheets, ReadingAndWritingCountTheSame) {
  ExportFolder f;
  Sink first;
  cmd_export(f.args(), first);
  EXPECT_EQ(first.ticks_of(Stage::WritingWorkbook).back(),
            (Sink::Tick{Stage::WritingWorkbook, 3, 3}));
  EXPECT_EQ(first.ticks_of(Stage::WritingMaster).back(), (Sink::Tick{Stage::WritingMaster, 5, 5}));

  Sink second;
  cmd_export(f.args(), second);
  EXPECT_EQ(second.ticks_of(Stage::ReadingMaster).back(), (Sink::Tick{Stage::ReadingMaster, 5, 5}));
  EXPECT_EQ(second.ticks_of(Stage::WritingMaster).back(), (Sink::Tick{Stage::WritingMaster, 5, 5}));

  // The user's own sheet is read and written back.
  std::vector<table::WorkbookSheet> sheets = table::read_workbook(f.master());
  table::SheetTable notes;
  notes.columns = {"Note"};
  notes.rows = {{std::string("call the supplier")}};
  sheets.push_back({"Notes", notes});
  std::vector<table::NamedSheet> named;
  for (const table::WorkbookSheet& s : sheets) named.push_back({s.name, &s.table});
  table::write_workbook(f.master(), named);
  Sink third;
  cmd_export(f.args(), third);
  EXPECT_EQ(third.ticks_of(Stage::ReadingMaster).back(), (Sink::Tick{Stage::ReadingMaster, 6, 6}));
  EXPECT_EQ(third.ticks_of(Stage::WritingMaster).back(), (Sink::Tick{Stage::WritingMaster, 6, 6}));

  const std::string before = test::read_file(f.master());
  fs::remove(f.out / "boiler_data.xlsx");
  Sink stopped;
  stopped.stop_at = Stage::WritingWorkbook;
  try {
    cmd_export(f.args(), stopped);
    ADD_FAILURE() << "the run went on";
  } catch (const Failure& e) {
    EXPECT_EQ(std::string(e.what()),
              "stopped while writing the run workbook, after 0 of 3 sheets; nothing was "
              "written, and the master '" +
                  shown(f.master()) + "' is as it was");
  }
  EXPECT_FALSE(fs::exists(f.out / "boiler_data.xlsx"));
  EXPECT_EQ(test::read_file(f.master()), before);
}

}  // namespace
}  // namespace quillmere::pipeline
