#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "pipeline/detail/discovery.hpp"
#include "pipeline/detail/label_words.hpp"
#include "pipeline/detail/suggestion.hpp"
#include "pipeline/detail/synonyms.hpp"
#include "text/failure.hpp"

namespace quillmere::pipeline::detail {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A label of a sheet as a case gives it: its files and what its canonical cell holds.
struct Label {
  std::string label;
  // The file count weighs in the choice of a cluster's name, so a case gives it wherever the
  // winner matters.
  std::size_t files = 1;
  // A filled cell stands for a name already typed: it is kept, and it may name the rest of the
  // cluster. An empty one is open to a suggestion.
  std::string canonical = "";
};

// The numbers in `shared` are positions in `records`, so the records must not be reordered or
// removed once the rows have been added.
struct Sheet {
  std::vector<LabelRecord> records;
  SharedRows shared;
};

// The labels as one sheet's records; each entry of `rows` is the labels that carry a value
// in one row, and a label that no row names has a row of its own, as labels of different
// templates have.
Sheet make_sheet(const std::vector<Label>& labels,
                 const std::vector<std::vector<std::string>>& rows) {
  Sheet sheet;
  std::map<std::string, LabelNumber> number;
  for (const Label& l : labels) {
    // Taken before the push_back, so the size is the position the new record is about to get: the
    // first label is 0.
    number[l.label] = static_cast<LabelNumber>(sheet.records.size());
    // All records get the same fixed texts, so only the label, its file count and its canonical
    // cell can make a difference between them.
    sheet.records.push_back({"Boilers", l.label, l.files, l.files, "x", l.canonical, ""});
  }
  std::vector<bool> in_a_row(labels.size());
  for (const auto& row : rows) {
    std::vector<LabelNumber> numbers;
    for (const std::string& label : row) {
      // at() throws for a label the case does not list, so a misspelt row entry fails the test
      // instead of quietly adding a label.
      numbers.push_back(number.at(label));
      in_a_row[number.at(label)] = true;
    }
    // One call stands for one row: the numbers passed together are the labels that occur side by
    // side and so must stay separate fields.
    sheet.shared.add(numbers);
  }
  for (std::size_t i = 0; i < labels.size(); ++i) {
    std::vector<LabelNumber> alone{static_cast<LabelNumber>(i)};
    // For the labels Fuel, Fuel Type and Remarks with the single row {Fuel, Fuel Type}, only
    // number 2 is still unmarked here and gets a row to itself.
    if (!in_a_row[i]) sheet.shared.add(alone);
  }
  return sheet;
}

// Expected names and reasons such as "Make" for "Manufacturer Name" rest on the entries of this
// table, so a change to those entries can change the results below.
SynonymTable shipped() {
  return load_synonyms(std::nullopt);
}

// Suggests names for the sheet; gives each label's canonical cell afterwards.
std::map<std::string, std::string> suggest(Sheet& sheet, const SynonymTable& synonyms,
                                           SuggestionCounts* counts = nullptr) {
  // The pointers follow the order of the records, which keeps them in step with the numbers in
  // `shared`. They point into the vector, so it must not grow before suggest_names returns.
  std::vector<LabelRecord*> labels;
  for (LabelRecord& r : sheet.records) labels.push_back(&r);
  const SuggestionCounts c = suggest_names(labels, sheet.shared, synonyms);
  if (counts) *counts = c;
  std::map<std::string, std::string> out;
  for (const LabelRecord& r : sheet.records) out[r.label] = r.canonical;
  return out;
}

// An unknown label gives a text that no case expects. An empty result would pass unnoticed where a
// case expects no reason.
std::string reason_of(const Sheet& sheet, const std::string& label) {
  for (const LabelRecord& r : sheet.records) {
    if (r.label == label) return r.suggested_by;
  }
  return "(no such label)";
}

// `canonical` is compared as a whole map, so a case must list each of its labels, with "" for
// those left without a name. `reasons` is checked entry by entry and may be partial.
struct SuggestionCase {
  const char* what;
  std::vector<Label> labels;
  std::vector<std::vector<std::string>> rows;    // labels that share a row
  std::map<std::string, std::string> canonical;  // every label's canonical cell afterwards
  std::map<std::string, std::string> reasons;    // suggested_by of some labels
};

// An empty expected cell can mean two things: the label joined nothing, or its own wording is the
// name its cluster took. With "Boiler Type" in 4 files and "Type of Boiler" in 1, the first keeps
// an empty cell and the second is named "Boiler Type".
TEST(SuggestNames, GroupsVariantsAndKeepsFieldsApart) {
  const SynonymTable synonyms = shipped();
  // A synonym name goes before the file count: "Boiler Number" has the most files, 3, yet its
  // cluster is named "Boiler Reg. No.". That name is passed over when it belongs to another field
  // of the sheet: "Make" shares rows with both other labels, so "Manufacturer Name" (1 file) is
  // named after "Manufacturer" (2 files) instead.
  const std::vector<SuggestionCase> cases = {
      {"registration wordings of several templates: the synonym table names them",
       {{"Boiler Reg. no.", 2},
        {"Boiler No.", 1},
        {"Boiler Number", 3},
        {"Boiler Registration Number", 1}},
       {},
       {{"Boiler Reg. no.", "Boiler Reg. No."},
        {"Boiler No.", "Boiler Reg. No."},
        {"Boiler Number", "Boiler Reg. No."},
        {"Boiler Registration Number", "Boiler Reg. No."}},
       {{"Boiler Registration Number", "abbreviation: Reg. = Registration, No. = Number"},
        {"Boiler Reg. no.", "same words"}}},
      {"a synonym, and an abbreviation written out",
       {{"Make", 3}, {"Manufacturer Name", 1}, {"Year of Manufacture", 2}, {"Year of Mfg.", 1}},
       {},
       {{"Make", ""},
        {"Manufacturer Name", "Make"},
        {"Year of Manufacture", ""},
        {"Year of Mfg.", "Year of Manufacture"}},
       {{"Manufacturer Name", "synonym: Make = Manufacturer Name"},
        {"Year of Mfg.", "abbreviation: Mfg. = Manufacture"}}},
      {"a word more, the unit on both; ties go to the longer wording",
       {{"Pressure, max (bar)", 2}, {"Max. Working Pressure (bar)", 2}},
       {},
       {{"Pressure, max (bar)", "Max. Working Pressure (bar)"},
        {"Max. Working Pressure (bar)", ""}},
       {{"Pressure, max (bar)", "extra word: Working"}}},
      {"word order and small words; the label with the most files names the cluster",
       {{"Type of Boiler", 1}, {"Boiler Type", 4}},
       {},
       {{"Type of Boiler", "Boiler Type"}, {"Boiler Type", ""}},
       {{"Type of Boiler", "same words"}}},
      {"labels that differ only in a number stay apart",
       {{"Stage 1 Date"},
        {"Stage 2 Date"},
        {"Boiler 1"},
        {"Boiler 2"},
        {"Stage II Date"},
        {"Stage Date"}},
       {},
       {{"Stage 1 Date", ""},
        {"Stage 2 Date", ""},
        {"Boiler 1", ""},
        {"Boiler 2", ""},
        {"Stage II Date", ""},
        {"Stage Date", ""}},
       {}},
      {"labels that differ only in a unit stay apart, and a label without one joins neither",
       {{"Pressure (bar)"},
        {"Pressure (psi)"},
        {"Pressure"},
        {"Temperature °C"},
        {"Temperature °F"}},
       {},
       {{"Pressure (bar)", ""},
        {"Pressure (psi)", ""},
        {"Pressure", ""},
        {"Temperature °C", ""},
        {"Temperature °F", ""}},
       {}},
      {"labels of one row are two fields, however alike",
       {{"Fuel", 2}, {"Fuel Type", 3}, {"Boiler Type"}, {"Type of Boiler"}},
       {{"Fuel", "Fuel Type"}, {"Boiler Type", "Type of Boiler"}},
       {{"Fuel", ""}, {"Fuel Type", ""}, {"Boiler Type", ""}, {"Type of Boiler", ""}},
       {}},
      {"a chain of one word more each is one cluster",
       {{"Main Fuel Type", 1}, {"Fuel Type", 3}, {"Fuel", 2}},
       {},
       {{"Main Fuel Type", "Fuel Type"}, {"Fuel Type", ""}, {"Fuel", "Fuel Type"}},
       {{"Main Fuel Type", "extra word: Main"}, {"Fuel", "extra word: Type"}}},
      {"a word more that two labels could take is taken by neither",
       {{"Capacity"}, {"Steam Capacity"}, {"Water Capacity"}},
       {},
       {{"Capacity", ""}, {"Steam Capacity", ""}, {"Water Capacity", ""}},
       {}},
      {"a misspelt word joins; words one letter apart that are not one word do not",
       {{"Inspection Authority", 3},
        {"Inspection Autority", 1},
        {"Model"},
        {"Motel"},
        {"Inlet Temp."},
        {"Outlet Temp."}},
       {},
       {{"Inspection Authority", ""},
        {"Inspection Autority", "Inspection Authority"},
        {"Model", ""},
        {"Motel", ""},
        {"Inlet Temp.", ""},
        {"Outlet Temp.", ""}},
       {{"Inspection Autority", "spelling distance 1"}}},
      {"a typed name is kept, and it names the rest of its cluster",
       {{"Manufacturer", 2, "Maker Co"}, {"Make", 3}, {"Manufacturer Name", 1}},
       {},
       {{"Manufacturer", "Maker Co"}, {"Make", "Maker Co"}, {"Manufacturer Name", "Maker Co"}},
       {{"Manufacturer", ""},
        {"Make", "synonym: Make = Manufacturer; name carried over from \"Manufacturer\""}}},
      {"two typed names in one cluster: nothing is suggested there",
       {{"Manufacturer", 2, "Maker"}, {"Make", 3, "Brand"}, {"Manufacturer Name", 1}},
       {},
       {{"Manufacturer", "Maker"}, {"Make", "Brand"}, {"Manufacturer Name", ""}},
       {}},
      {"a label named as itself gives its name to no other",
       {{"Fuel", 3, "Fuel"}, {"Fuel Type", 2}},
       {},
       {{"Fuel", "Fuel"}, {"Fuel Type", ""}},
       {}},
      {"a synonym name that another label of the sheet has is not used",
       {{"Make", 3}, {"Manufacturer", 2}, {"Manufacturer Name", 1}},
       {{"Make", "Manufacturer"}, {"Make", "Manufacturer Name"}},
       {{"Make", ""}, {"Manufacturer", ""}, {"Manufacturer Name", "Manufacturer"}},
       {{"Manufacturer Name", "synonym: Manufacturer = Manufacturer Name"}}},
      {"the boiler's heading is no registration number",
       {{"Boiler #", 5}, {"Boiler No.", 2}},
       {},
       {{"Boiler #", ""}, {"Boiler No.", ""}},
       {}},
      {"labels without words join nothing",
       {{"1."}, {"1"}, {"(bar)"}, {"-"}},
       {},
       {{"1.", ""}, {"1", ""}, {"(bar)", ""}, {"-", ""}},
       {}},
  };
  for (const SuggestionCase& c : cases) {
    SCOPED_TRACE(c.what);
    Sheet sheet = make_sheet(c.labels, c.rows);
    // This call must come before the reasons are looked up, because it is what fills them in.
    EXPECT_EQ(suggest(sheet, synonyms), c.canonical);
    for (const auto& [label, reason] : c.reasons)
      EXPECT_EQ(reason_of(sheet, label), reason) << label;
  }
}

// "Manufacturer" and "Maker" are named after "Make", and "Fuel" after "Fuel Type": three labels in
// two clusters. The labels that give the names are not counted, and "Remarks" joins nothing.
TEST(SuggestNames, CountsTheLabelsNamedAndTheirClusters) {
  Sheet sheet = make_sheet(
      {{"Make", 3}, {"Manufacturer"}, {"Maker"}, {"Fuel Type", 2}, {"Fuel"}, {"Remarks"}}, {});
  SuggestionCounts counts;
  suggest(sheet, shipped(), &counts);
  EXPECT_EQ(counts.labels, 3u);
  EXPECT_EQ(counts.clusters, 2u);
  EXPECT_FALSE(counts.spelling_cut_short);
}

// With no comparison allowed, the pair that is joined by spelling distance 1 in the cases above
// stays apart, and the counts report that the search was cut short.
TEST(SuggestNames, SpellingComparisonsStopAtTheirLimit) {
  Sheet sheet = make_sheet({{"Inspection Authority", 2}, {"Inspection Autority"}}, {});
  std::vector<LabelRecord*> labels{&sheet.records[0], &sheet.records[1]};
  // Called directly because suggest() has no parameter for the limits.
  const SuggestionCounts counts = suggest_names(labels, sheet.shared, shipped(),
                                                {.most_words = 12, .most_spelling_comparisons = 0});
  EXPECT_TRUE(counts.spelling_cut_short);
  EXPECT_EQ(sheet.records[1].canonical, "");
}

TEST(LabelWords, TakesALabelApart) {
  const LabelWords pressure = label_words("Max. Working Pressure (Bar)");
  ASSERT_EQ(pressure.words.size(), 3u);
  EXPECT_EQ(pressure.words[0].written, "Max.");
  // `written` keeps the label's own form, full stop included, while `meaning` holds the word
  // written out, which lets "Max." and "Maximum" agree.
  EXPECT_EQ(pressure.words[0].meaning, "maximum");
  EXPECT_EQ(pressure.words[2].meaning, "pressure");
  // A unit keeps its brackets but loses its capitals: "(Bar)" becomes "(bar)".
  EXPECT_THAT(pressure.units, ElementsAre("(bar)"));
  EXPECT_THAT(pressure.numbers, IsEmpty());

  const LabelWords stage = label_words("Stage II – 2nd Inspection Date, Boiler A");
  // Roman numerals, ordinals and single letters count as numbers, which leaves Stage, Inspection,
  // Date and Boiler as the four words.
  EXPECT_THAT(stage.numbers, ElementsAre("ii", "2nd", "a"));
  EXPECT_EQ(stage.words.size(), 4u);

  const LabelWords remarks = label_words("INSPECTOR\u2019S Remarks of the day");
  ASSERT_EQ(remarks.words.size(), 3u);  // "of" and "the" say nothing
  // Folding lowers the case and drops the apostrophe, here a typographic one.
  EXPECT_EQ(remarks.words[0].folded, "inspectors");
  EXPECT_EQ(remarks.words[0].written, "INSPECTOR\u2019S");

  // Nested brackets stay one unit, a degree sign with its letter is a unit without brackets, and a
  // lone "#" remains as a word.
  const LabelWords heating = label_words("Stra\u00DFe Temp \u00B0C (kg/hr [net]) #");
  ASSERT_EQ(heating.words.size(), 3u);
  EXPECT_EQ(heating.words[0].folded, "strasse");
  EXPECT_EQ(heating.words[1].meaning, "temperature");
  EXPECT_EQ(heating.words[2].folded, "#");
  EXPECT_THAT(heating.units, ElementsAre("(kg/hr [net])", "\u00B0c"));

  // A bracket left open runs to the end of the label and is closed in the result.
  EXPECT_THAT(label_words("(unclosed").units, ElementsAre("(unclosed)"));
  EXPECT_THAT(label_words("1. -").words, IsEmpty());
}

// The order of the add_csv calls matters: a later line that shares a wording with an existing
// group is added to the end of that group, and the group keeps its first name.
TEST(SynonymTable, UserLinesGoFirstAndKeepTheirNames) {
  SynonymTable table;
  // Semicolons and CRLF line ends are read as well as the commas and plain line feeds of the next
  // call. The line holding only blanks adds no group.
  table.add_csv("name;other wordings\r\nManufacturer;Maker\r\n ; \r\n", "user.csv");
  // "Make" meets the first group through "Manufacturer" and joins it, "Manufacturer" is not
  // entered twice, and "Fuel" opens the second group.
  table.add_csv("name,other wordings\nMake,Manufacturer,Manufacturer Name\nFuel,Fuel Used\n",
                "shipped");
  ASSERT_EQ(table.size(), 2u);
  EXPECT_THAT(table.group(0).wordings,
              ElementsAre("Manufacturer", "Maker", "Make", "Manufacturer Name"));
  // "Make" has more files and heads its line in the second table, yet the name from the first
  // table wins.
  Sheet sheet = make_sheet({{"Make", 3}, {"Manufacturer Name", 1}}, {});
  const std::map<std::string, std::string> canonical = suggest(sheet, table);
  EXPECT_EQ(canonical.at("Make"), "Manufacturer");
  EXPECT_EQ(canonical.at("Manufacturer Name"), "Manufacturer");
}

TEST(SynonymTable, ReplacesWordingsInsideALabel) {
  const SynonymTable table = shipped();
  // "Year Built" is replaced by the words of "Year of Manufacture", whose "of" is dropped, and
  // "Remarks" stays as it is.
  const SynonymMeaning m = table.meaning_of(label_words("Year Built Remarks").words);
  EXPECT_THAT(m.meanings, ElementsAre("year", "manufacture", "remarks"));
  // `whole` is set only if the entire label is a wording of the table, as "manufacturer" is below,
  // whatever its case.
  EXPECT_FALSE(m.whole.has_value());
  ASSERT_EQ(m.uses.size(), 1u);
  EXPECT_EQ(table.group(m.uses[0].group).name(), "Year of Manufacture");
  EXPECT_TRUE(table.meaning_of(label_words("manufacturer").words).whole.has_value());
}

TEST(SynonymTable, AFileWithoutItsHeaderIsRefused) {
  SynonymTable table;
  try {
    // The second argument is the name under which the error message reports the table.
    table.add_csv("Make,Manufacturer\n", "out/synonyms.csv");
    FAIL() << "a table without its header was read";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), FailureKind::MappingFileError);
    EXPECT_THAT(f.what(), ::testing::HasSubstr("synonyms file 'out/synonyms.csv': its first line "
                                               "must be the header \"name,other wordings\""));
  }
  // The refusal leaves nothing behind: the line read in place of the header has not become a
  // group.
  EXPECT_EQ(table.size(), 0u);
}

}  // namespace
}  // namespace quillmere::pipeline::detail
