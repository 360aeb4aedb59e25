// The review of a discovery list without the window: the forms it is read in and saved back
// in, the edits and their undo, the names and clusters as the export reads them, the values
// a merge drops as the export counts them, and the files it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/platform.hpp"
#include "pipeline/batch.hpp"
#include "pipeline/detail/discovery.hpp"
#include "pipeline/detail/rows_record.hpp"
#include "pipeline/discovery.hpp"
#include "pipeline/export.hpp"
#include "pipeline/label_review.hpp"
#include "pipeline/mapping.hpp"
#include "pipeline/report_sink.hpp"
#include "tests/support/docx_builder.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class QuietSink : public ReportSink {
 public:
  std::vector<std::string> warnings;
  void line(std::string_view) override {}
  void warning(std::string_view text) override { warnings.emplace_back(text); }
  void progress(Stage, std::size_t, std::size_t) override {}
};

// The row of `label` in `sheet` (the first line of it).
std::size_t row_of(const LabelReview& review, const std::string& label,
                   const std::string& sheet = "Boilers") {
  const std::vector<ReviewRow>& rows = review.rows();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].sheet == sheet && rows[r].label == label) return r;
  }
  ADD_FAILURE() << "no row for " << sheet << ", " << label;
  return 0;
}

// Each row's canonical and suggested_by, as "label=canonical[by]".
std::vector<std::string> edits_of(const LabelReview& review) {
  std::vector<std::string> out;
  for (const ReviewRow& r : review.rows()) {
    out.push_back(r.label + "=" + r.canonical +
                  (r.suggested_by.empty() ? "" : "[" + r.suggested_by + "]"));
  }
  return out;
}

// -- the forms of the file ----------------------------------------------------------------

// Each form a discovery or a spreadsheet application saves is read, and one edit saved
// gives the same file with only that field changed: the separator, the line ends, the
// byte-order mark, the quoting and the formula guard as discovery writes them.
TEST(LabelReviewFile, SavesInTheFormItWasRead) {
  const struct {
    const char* name;
    std::string file;
    bool suggestions;
    std::string saved;  // after "Make" is given the canonical "Manufacturer; maker"
  } cases[] = {
      {"comma, LF, with suggested_by",
       "sheet,label,num_files,num_rows_with_value,sample_value,canonical,suggested_by\n"
       "Boilers,Make,2,2,Alder,,\n"
       "Boilers,\"'=2+3\",1,1,\"a, b\",,\n"
       "Operators,Name,3,3,Ann,Operator Name,same words\n",
       true,
       "sheet,label,num_files,num_rows_with_value,sample_value,canonical,suggested_by\n"
       "Boilers,Make,2,2,Alder,\"Manufacturer; maker\",\n"
       "Boilers,\"'=2+3\",1,1,\"a, b\",,\n"
       "Operators,Name,3,3,Ann,Operator Name,same words\n"},
      {"semicolon, CRLF, without suggested_by, as Excel in a German locale saves it",
       "sheet;label;num_files;num_rows_with_value;sample_value;canonical\r\n"
       "Boilers;Make;2;2;Alder;\r\n"
       "Boilers;Druck;1;1;\"1,5\";\r\n",
       false,
       "sheet;label;num_files;num_rows_with_value;sample_value;canonical\r\n"
       "Boilers;Make;2;2;Alder;\"Manufacturer; maker\"\r\n"
       "Boilers;Druck;1;1;\"1,5\";\r\n"},
      {"tab, LF, a retyped header and a column of the user's own",
       "Sheet\tLabel\tnum_files\tnum_rows_with_value\tsample_value\tCanonical\tnotes\n"
       "Boilers\tMake\t2\t2\tAlder\t\tcheck\n",
       false,
       "sheet\tlabel\tnum_files\tnum_rows_with_value\tsample_value\tcanonical\tnotes\n"
       "Boilers\tMake\t2\t2\tAlder\t\"Manufacturer; maker\"\tcheck\n"},
      {"Excel's CSV UTF-8: a byte-order mark, CRLF",
       "\xEF\xBB\xBFsheet,label,num_files,num_rows_with_value,sample_value,canonical\r\n"
       "Boilers,Make,2,2,K\xC3\xB6ln,\r\n",
       false,
       "\xEF\xBB\xBFsheet,label,num_files,num_rows_with_value,sample_value,canonical\r\n"
       "Boilers,Make,2,2,K\xC3\xB6ln,\"Manufacturer; maker\"\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path csv = test::write_file(dir.path() / "discovery.csv", c.file);
    LabelReview review = LabelReview::open(csv);
    EXPECT_EQ(review.has_suggestions_column(), c.suggestions);
    const ReviewRow& make = review.rows()[row_of(review, "Make")];
    EXPECT_EQ(make.files, 2u);
    EXPECT_EQ(make.rows_with_value, 2u);
    EXPECT_FALSE(review.modified());

    review.set_canonical(row_of(review, "Make"), "Manufacturer; maker");
    EXPECT_TRUE(review.modified());
    review.save();
    EXPECT_FALSE(review.modified());
    EXPECT_EQ(test::read_file(csv), c.saved);
    // The export reads the saved file as the review shows it.
    EXPECT_EQ(load_mapping(csv)["Boilers"].at("Make"), "Manufacturer; maker");
    // Undone past the save, the rows differ from the file again.
    ASSERT_TRUE(review.undo());
    EXPECT_TRUE(review.modified());
    ASSERT_TRUE(review.redo());
    EXPECT_FALSE(review.modified());
  }
}

// A list saved unchanged is what discovery wrote, byte for byte.
TEST(LabelReviewFile, UnchangedListSavesAsDiscoveryWroteIt) {
  TempDir dir;
  const fs::path in = dir.path() / "in";
  fs::create_directories(in);
  test::make_docx(in / "a.docx",
                  test::table({test::text_row({"Mill A"})}) + test::para("Boiler 1", "Heading3") +
                      test::table({test::text_row({"Make", "=SUM(A1)", "Fuel", "Coal; oil"})}));
  QuietSink sink;
  CommandArgs args{in, dir.path() / "discovery.csv", std::nullopt};
  args.suggest = true;
  cmd_discover(args, sink);
  const std::string written = test::read_file(args.out);
  LabelReview review = LabelReview::open(args.out);
  review.set_canonical(0, "x");
  ASSERT_TRUE(review.undo());
  review.save();
  EXPECT_EQ(test::read_file(args.out), written);
}

// A file that cannot be read as a mapping gives the reason that reading it as the CSV of a
// mapping gives.
TEST(LabelReviewFile, UnreadableListFailsAsTheExportWould) {
  const struct {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"wrong header", "sheet,name,canonical\nBoilers,Make,\n", "no column \"label\""},
      {"UTF-16", std::string("\xFF\xFEs\0h\0", 6), "UTF-16"},
      {"a stray quote", "sheet,label,canonical\nBoilers,\"Make,\nBoilers,Fuel,\n", "double quote"},
      {"empty", "", "empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path csv = test::write_file(dir.path() / "discovery.csv", c.bytes);
    std::string mapping_reason;
    try {
      read_mapping_lines(csv);
    } catch (const Failure& f) {
      mapping_reason = f.what();
    }
    try {
      LabelReview::open(csv);
      ADD_FAILURE() << "opened";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), FailureKind::MappingFileError);
      EXPECT_EQ(f.what(), mapping_reason);
      EXPECT_THAT(f.what(), HasSubstr(c.reason));
    }
    EXPECT_EQ(test::read_file(csv), c.bytes) << "written to";
  }
}

// -- saving what cannot be saved ----------------------------------------------------------

const std::string SMALL_LIST =
    "sheet,label,num_files,num_rows_with_value,sample_value,canonical\n"
    "Boilers,Make,1,1,Alder,\n"
    "Boilers,Manufacturer,1,1,Birch,\n";

// A read-only file, or one a spreadsheet application has open, is refused with the reason;
// the file stays as it was and the edits stay to be saved later.
TEST(LabelReviewSave, RefusesReadOnlyAndOpenFilesKeepingTheEdits) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> block;
    std::function<void(const fs::path&)> unblock;
    const char* reason;
  } cases[] = {
      {"read-only",
       [](const fs::path& csv) {
         fs::permissions(csv,
                         fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
       },
       [](const fs::path& csv) {
         fs::permissions(csv, fs::perms::owner_write, fs::perm_options::add);
       },
       "read-only"},
      {"open in LibreOffice",
       [](const fs::path& csv) {
         test::write_file(csv.parent_path() / ".~lock.discovery.csv#", "x");
       },
       [](const fs::path& csv) { fs::remove(csv.parent_path() / ".~lock.discovery.csv#"); },
       "open in a spreadsheet application"},
      {"open in Excel",
       [](const fs::path& csv) { test::write_file(csv.parent_path() / "~$discovery.csv", "x"); },
       [](const fs::path& csv) { fs::remove(csv.parent_path() / "~$discovery.csv"); },
       "open in a spreadsheet application"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path csv = test::write_file(dir.path() / "discovery.csv", SMALL_LIST);
    LabelReview review = LabelReview::open(csv);
    review.merge_into({0, 1}, "Maker");
    c.block(csv);
    try {
      review.save();
      ADD_FAILURE() << "saved";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), FailureKind::OSError);
      EXPECT_THAT(f.what(), HasSubstr(c.reason));
      EXPECT_THAT(f.what(), HasSubstr(text::path_to_utf8(csv)));
    }
    EXPECT_EQ(test::read_file(csv), SMALL_LIST);
    EXPECT_TRUE(review.modified());
    EXPECT_THAT(edits_of(review), ElementsAre("Make=Maker", "Manufacturer=Maker"));
    c.unblock(csv);
    review.save();
    EXPECT_EQ(load_mapping(csv)["Boilers"].size(), 2u);
  }
}

// A save elsewhere (in place, or by a new file renamed over) shows as a change on disk; the
// review's own save does not.
TEST(LabelReviewSave, SeesAFileChangedOnDisk) {
  TempDir dir;
  const fs::path csv = test::write_file(dir.path() / "discovery.csv", SMALL_LIST);
  LabelReview review = LabelReview::open(csv);
  EXPECT_FALSE(review.changed_on_disk());
  {
    std::ofstream out(csv, std::ios::app | std::ios::binary);
    out << "Boilers,Fuel,1,1,Coal,\n";
  }
  EXPECT_TRUE(review.changed_on_disk());
  review.set_canonical(0, "Maker");
  review.save();
  EXPECT_FALSE(review.changed_on_disk());
  test::write_file(dir.path() / "other.csv", SMALL_LIST);
  fs::rename(dir.path() / "other.csv", csv);  // same bytes, another file
  EXPECT_TRUE(review.changed_on_disk());
  fs::remove(csv);
  EXPECT_TRUE(review.changed_on_disk());
}

// -- edits --------------------------------------------------------------------------------

const std::string SUGGESTED_LIST =
    "sheet,label,num_files,num_rows_with_value,sample_value,canonical,suggested_by\n"
    "Boilers,Make,3,3,Alder,Manufacturer,synonyms\n"
    "Boilers,Manufacturer,2,2,Birch,,\n"
    "Boilers,Reg. No.,2,2,R-1,Registration Number,abbreviation\n"
    "Boilers,Registration Number,2,2,R-2,,\n"
    "Operators,Name,1,1,Ann,Operator Name,synonyms\n";

// Setting, merging, accepting and turning down are each one step to undo and redo.
TEST(LabelReviewEdits, EachStepUndoesAndRedoes) {
  TempDir dir;
  const fs::path csv = test::write_file(dir.path() / "discovery.csv", SUGGESTED_LIST);
  LabelReview review = LabelReview::open(csv);
  const std::vector<std::string> read = edits_of(review);
  EXPECT_FALSE(review.can_undo());
  EXPECT_FALSE(review.undo());

  review.accept_cluster(row_of(review, "Manufacturer"));  // from the cluster's other member
  const std::vector<std::string> accepted = {
      "Make=Manufacturer", "Manufacturer=", "Reg. No.=Registration Number[abbreviation]",
      "Registration Number=", "Name=Operator Name[synonyms]"};
  EXPECT_EQ(edits_of(review), accepted);

  review.turn_down_cluster(row_of(review, "Registration Number"));
  const std::vector<std::string> turned_down = {
      "Make=Manufacturer", "Manufacturer=", "Reg. No.=Reg. No.",
      "Registration Number=", "Name=Operator Name[synonyms]"};
  EXPECT_EQ(edits_of(review), turned_down);
  EXPECT_EQ(review.final_name(row_of(review, "Reg. No.")), "Reg. No.");

  review.merge_into({row_of(review, "Reg. No."), row_of(review, "Registration Number")}, "Reg");
  const std::vector<std::string> merged = {"Make=Manufacturer", "Manufacturer=", "Reg. No.=Reg",
                                           "Registration Number=Reg",
                                           "Name=Operator Name[synonyms]"};
  EXPECT_EQ(edits_of(review), merged);

  // A name typed over a suggestion is the user's own: its reason goes.
  review.set_canonical(row_of(review, "Name", "Operators"), "Operator");
  EXPECT_EQ(edits_of(review).back(), "Name=Operator");
  // Giving a row the name it has already is no step.
  review.set_canonical(row_of(review, "Name", "Operators"), "Operator");

  ASSERT_TRUE(review.undo());
  EXPECT_EQ(edits_of(review), merged);
  ASSERT_TRUE(review.undo());
  EXPECT_EQ(edits_of(review), turned_down);
  ASSERT_TRUE(review.undo());
  EXPECT_EQ(edits_of(review), accepted);
  ASSERT_TRUE(review.undo());
  EXPECT_EQ(edits_of(review), read);
  EXPECT_FALSE(review.modified());
  EXPECT_FALSE(review.can_undo());

  ASSERT_TRUE(review.redo());
  ASSERT_TRUE(review.redo());
  EXPECT_EQ(edits_of(review), turned_down);
  EXPECT_TRUE(review.modified());
  // A new edit drops what was undone.
  review.accept_all_suggestions();
  EXPECT_FALSE(review.can_redo());
  EXPECT_THAT(edits_of(review),
              ElementsAre("Make=Manufacturer", "Manufacturer=", "Reg. No.=Reg. No.",
                          "Registration Number=", "Name=Operator Name"));
  ASSERT_TRUE(review.undo());
  EXPECT_EQ(edits_of(review), turned_down);
  // Nothing is suggested any more once all are accepted: accepting again is no step.
  ASSERT_TRUE(review.redo());
  review.accept_all_suggestions();
  ASSERT_TRUE(review.undo());
  EXPECT_EQ(edits_of(review), turned_down);
}

// The names, clusters and joined labels are those the export maps by: the canonical trimmed,
// a blank one or the label itself keeping the label, the last line of a label deciding, a
// sheet that is none of the three mapping nothing.
TEST(LabelReviewNames, FollowTheExportsReadingOfTheMapping) {
  TempDir dir;
  const fs::path csv = test::write_file(
      dir.path() / "discovery.csv",
      "sheet,label,num_files,num_rows_with_value,sample_value,canonical\n"
      "Boilers,Make,1,1,,  Manufacturer \n"  // 1: joins Manufacturer
      "Boilers,Manufacturer,1,1,,\n"         // 2
      "Boilers,Maker,1,1,,Manufacturer\n"    // 3: overridden by line 7
      "Boilers,Fuel,1,1,,Fuel\n"             // 4: its own name
      "Boilers,Type,1,1,,   \n"              // 5: blank
      "Operators,Make,1,1,,Manufacturer\n"   // 6: another sheet's cluster
      "Boilers,Maker,1,1,,Builder\n"         // 7: the last line of Maker decides
      "Notes,Make,1,1,,Manufacturer\n"       // 8: no such sheet
      "Boilers,Builder,1,1,,Producer\n");    // 9: renamed away, so Maker joins no label
  LabelReview review = LabelReview::open(csv);
  const LabelMapping mapping = load_mapping(csv);
  for (std::size_t r = 0; r < review.rows().size(); ++r) {
    const ReviewRow& row = review.rows()[r];
    const LabelMap& map = mapping[row.sheet];
    const auto it = map.find(row.label);
    EXPECT_EQ(review.final_name(r), it == map.end() ? row.label : it->second) << "row " << r;
  }
  EXPECT_THAT(review.cluster_of(0), ElementsAre(0, 1));
  EXPECT_THAT(review.cluster_of(1), ElementsAre(0, 1));
  EXPECT_THAT(review.cluster_of(2), ElementsAre(2, 6));
  EXPECT_THAT(review.cluster_of(5), ElementsAre(5));
  EXPECT_THAT(review.cluster_of(7), ElementsAre(7));
  EXPECT_EQ(review.joined_label(0), 1u);
  EXPECT_EQ(review.joined_label(1), std::nullopt);
  EXPECT_EQ(review.joined_label(2), std::nullopt);
  EXPECT_EQ(review.joined_label(3), std::nullopt);
  EXPECT_EQ(review.joined_label(7), std::nullopt);
  EXPECT_THAT(review.completions("Boilers"),
              ElementsAre("Builder", "Fuel", "Make", "Maker", "Manufacturer", "Producer", "Type"));
  // The name of a cluster's label renamed away ends the join.
  review.set_canonical(1, "Maker");
  EXPECT_EQ(review.joined_label(0), std::nullopt);
  EXPECT_THAT(review.cluster_of(0), ElementsAre(0));
}

// -- the record of rows and the values a merge drops ----------------------------------------

// Reports whose rows are given as label-value pairs, one boiler table a row.
struct Batch {
  TempDir dir;
  fs::path in = dir.path() / "in";
  fs::path out = dir.path() / "out";
  fs::path csv = out / "discovery.csv";

  using Row = std::vector<std::string>;  // label, value, label, value, ...
  explicit Batch(const std::vector<std::vector<Row>>& reports) {
    fs::create_directories(out);
    fs::create_directories(in);
    for (std::size_t i = 0; i < reports.size(); ++i) {
      std::string body = test::table({test::text_row({"Mill " + std::to_string(i)})});
      for (std::size_t b = 0; b < reports[i].size(); ++b) {
        body += test::para("Boiler " + std::to_string(b + 1), "Heading3") +
                test::table({test::text_row(reports[i][b])});
      }
      test::make_docx(in / ("r" + std::to_string(i) + ".docx"), body);
    }
  }
  void discover(bool suggest = false) {
    CommandArgs args{in, csv, std::nullopt};
    args.suggest = suggest;
    QuietSink sink;
    cmd_discover(args, sink);
  }
  // The values the export reports dropped when it maps by the list.
  std::size_t exported_drops() {
    CommandArgs args{in, out / "boiler_data.xlsx", csv};
    QuietSink sink;
    const ExportResult result = cmd_export(args, sink);
    for (const std::string& w : result.warnings) {
      const std::size_t at = w.find(" value(s) dropped");
      if (at == std::string::npos) continue;
      return std::stoul(w.substr(w.rfind(' ', at - 1) + 1, at));
    }
    return 0;
  }
};

// The batch of the cases: "Make" and "Manufacturer" both hold values in two rows, one row
// holds three makers, "Boiler No." stands empty beside "Boiler Number" in a template.
const std::vector<std::vector<Batch::Row>> MAKERS = {
    {{"Make", "Alder", "Manufacturer", "Birch", "Boiler Number", "B-1", "Boiler No.", ""},
     {"Make", "Ash", "Manufacturer", "Beech", "Boiler Number", "B-2", "Boiler No.", ""}},
    {{"Make", "Elm", "Manufacturer", "Fir", "Maker", "Gum", "Boiler No.", "B-3"}},
    {{"Manufacturer", "Oak", "Model", "M-1"}},
};

// The count of values that a merge would drop is the export's, for each way of editing.
TEST(LabelReviewDrops, EqualWhatTheExportReports) {
  const struct {
    const char* name;
    std::vector<std::pair<std::vector<std::string>, std::string>> merges;  // labels, name
    std::size_t dropped;
  } cases[] = {
      {"no merge", {}, 0},
      {"two makers: a value lost in each of three rows", {{{"Make", "Manufacturer"}, "Make"}}, 3},
      {"three makers: one row loses two", {{{"Make", "Manufacturer", "Maker"}, "Builder"}}, 4},
      {"the empty Boiler No. beside Boiler Number drops nothing",
       {{{"Boiler No.", "Boiler Number"}, "Boiler Number"}},
       0},
      {"a label joins another's own name", {{{"Maker"}, "Make"}}, 1},
      {"two clusters", {{{"Maker"}, "Make"}, {{"Model", "Manufacturer"}, "Model"}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Batch batch(MAKERS);
    batch.discover();
    LabelReview review = LabelReview::open(batch.csv);
    std::set<std::vector<std::size_t>> clusters;
    for (const auto& [labels, name] : c.merges) {
      std::vector<std::size_t> rows;
      for (const std::string& label : labels) rows.push_back(row_of(review, label));
      review.merge_into(rows, name);
      clusters.insert(review.cluster_of(rows.front()));
    }
    std::size_t dropped = 0;
    for (const auto& cluster : clusters) dropped += review.dropped_values(cluster.front()).value();
    EXPECT_EQ(dropped, c.dropped);
    review.save();
    EXPECT_EQ(batch.exported_drops(), c.dropped);
  }
}

// The rows where a cluster's labels meet with at most one value are harmless, and counted.
TEST(LabelReviewDrops, CountsHarmlessSharedRows) {
  Batch batch(MAKERS);
  batch.discover();
  LabelReview review = LabelReview::open(batch.csv);
  const std::size_t number = row_of(review, "Boiler Number");
  review.merge_into({row_of(review, "Boiler No."), number}, "Boiler Number");
  EXPECT_EQ(review.dropped_values(number), 0u);
  EXPECT_EQ(review.harmless_shared_rows(number), 2u);
  const std::size_t make = row_of(review, "Make");
  review.merge_into({make, row_of(review, "Manufacturer")}, "Make");
  EXPECT_EQ(review.harmless_shared_rows(make), 0u);
  EXPECT_EQ(review.dropped_values(make), 3u);
  EXPECT_EQ(review.harmless_shared_rows(row_of(review, "Model")), 0u);
}

// Without a record that fits the list the counts are unknown; lines whose labels the batch
// lacks are marked, and kept.
TEST(LabelReviewDrops, AreUnknownWithoutARecordThatFits) {
  Batch batch(MAKERS);
  batch.discover();
  const fs::path record = detail::rows_record_path(batch.csv);
  ASSERT_TRUE(fs::exists(record));
  const std::string list = test::read_file(batch.csv);
  // A line for a label that the batch no longer has, as an earlier list kept it.
  const std::string stale = "Boilers,Old Label,1,1,x,Make" + std::string(platform::LINE_END);
  test::write_file(batch.csv, list + stale);
  {
    LabelReview review = LabelReview::open(batch.csv);
    const std::size_t old = row_of(review, "Old Label");
    EXPECT_FALSE(review.rows()[old].in_batch);
    EXPECT_TRUE(review.rows()[row_of(review, "Make")].in_batch);
    EXPECT_EQ(review.dropped_values(row_of(review, "Make")), 0u);  // Old Label shares no row
    review.set_canonical(row_of(review, "Model"), "Type");
    review.save();
    EXPECT_THAT(test::read_file(batch.csv), HasSubstr(stale));
  }
  // A list without some of the batch's labels is not the record's.
  const std::size_t cut = list.find("Maker");
  test::write_file(
      batch.csv, list.substr(0, list.rfind('\n', cut) + 1) + list.substr(list.find('\n', cut) + 1));
  const std::string shown = "'" + text::path_to_utf8(record) + "'";
  const std::string again = "; a discovery of the batch writes it anew";
  {
    const LabelReview review = LabelReview::open(batch.csv);
    EXPECT_EQ(review.dropped_values(0), std::nullopt);
    EXPECT_EQ(review.why_no_counts(),
              "the record of the batch's rows, " + shown +
                  ", has labels that the list lacks, so it is not this list's batch" + again);
  }
  // No record, or one that cannot be read.
  test::write_file(batch.csv, list);
  EXPECT_EQ(LabelReview::open(batch.csv).why_no_counts(), std::nullopt);
  test::write_file(record, "sheet,what\nBoilers,x\n");
  {
    const LabelReview review = LabelReview::open(batch.csv);
    EXPECT_EQ(review.dropped_values(0), std::nullopt);
    EXPECT_EQ(review.why_no_counts(),
              "the record of the batch's rows, " + shown + ", cannot be read" + again);
  }
  fs::remove(record);
  LabelReview without = LabelReview::open(batch.csv);
  EXPECT_EQ(without.dropped_values(0), std::nullopt);
  EXPECT_EQ(without.why_no_counts(),
            "there is no record of the batch's rows (" + shown + ") beside the list" + again);
  EXPECT_TRUE(without.rows()[0].in_batch);
}

// The record beside the list holds each distinct set of labels of the rows, and of the
// labels with values, with its rows; it reads back as written.
TEST(RowsRecord, HoldsTheSetsOfTheBatchsRows) {
  Batch batch(
      {{{"Make", "A", "Model", ""}, {"Make", "B", "Model", ""}}, {{"Make", "C", "Model", "M"}}});
  batch.discover();
  const std::string end(platform::LINE_END);
  // Each boiler row has its report's mill and file and its boiler's number; the first
  // report's two rows have one set of values, the second's row another.
  const std::string expected =
      "sheet,kind,rows,labels" + end +
      "Boilers,present,3,Factory Name,Source File,Boiler #,Make,Model" + end +
      "Boilers,values,2,Factory Name,Source File,Boiler #,Make" + end +
      "Boilers,values,1,Factory Name,Source File,Boiler #,Make,Model" + end;
  const fs::path record = detail::rows_record_path(batch.csv);
  EXPECT_EQ(test::read_file(record), expected);
  const std::optional<detail::RowsRecord> read = detail::read_rows_record(record);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(detail::rows_record_csv(*read), expected);
}

// A record that cannot be written costs the review its counts, not the discovery its list.
TEST(RowsRecord, ThatCannotBeWrittenIsWarnedOf) {
  Batch batch({{Batch::Row{"Make", "A"}}});
  const fs::path record = detail::rows_record_path(batch.csv);
  fs::create_directories(record / "kept");
  CommandArgs args{batch.in, batch.csv, std::nullopt};
  QuietSink sink;
  EXPECT_EQ(cmd_discover(args, sink).labels, 4u);
  ASSERT_EQ(sink.warnings.size(), 1u);
  EXPECT_THAT(sink.warnings[0], HasSubstr(text::path_to_utf8(record)));
  EXPECT_THAT(sink.warnings[0],
              HasSubstr("the review of the labels cannot count the values a merge would drop"));
  EXPECT_TRUE(fs::is_directory(record / "kept"));
  EXPECT_EQ(LabelReview::open(batch.csv).dropped_values(0), std::nullopt);
}

// Two labels of one row may be suggested as one field when they never both carry a value
// there: the merge drops nothing.
TEST(SuggestNames, LabelsOfOneRowClusterWhenOnlyOneCarriesAValue) {
  const struct {
    const char* name;
    std::string beside;  // the value of "Boiler No." beside a filled "Boiler Number"
    bool clustered;
  } cases[] = {
      {"an empty Boiler No.", "", true},
      {"a filled Boiler No.", "B-9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Batch batch({{{"Boiler Number", "B-1", "Boiler No.", c.beside}}, {{"Boiler No.", "B-3"}}});
    batch.discover(true);
    LabelReview review = LabelReview::open(batch.csv);
    const std::size_t no = row_of(review, "Boiler No.");
    const std::size_t number = row_of(review, "Boiler Number");
    EXPECT_EQ(review.final_name(no) == review.final_name(number), c.clustered)
        << review.final_name(no) << " / " << review.final_name(number);
    if (c.clustered) {
      EXPECT_EQ(review.dropped_values(no), 0u);
    }
  }
}

}  // namespace
}  // namespace quillmere::pipeline
