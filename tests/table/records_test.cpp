/*
 * Checks how row records keep labelled fields in order, how two records merge and how a list of
 * records becomes a sheet table. Small records pin down the rules by exact field lists, and one of
 * 100,000 labels checks that the same rules hold at size. The table tests then show how records
 * with different labels line up under shared columns.
 */
#include "table/records.hpp"

#include <gtest/gtest.h>

namespace quillmere::table {
namespace {

using Fields = std::vector<RowRecord::Field>;

TEST(RowRecord, SetReplacesInPlaceAndAppendsNewLabels) {
  RowRecord r{{"A", "1"}, {"B", "2"}};
  r.set("A", "x");
  r.set("C", "3");
  EXPECT_EQ(r.fields(), (Fields{{"A", "x"}, {"B", "2"}, {"C", "3"}}));
  ASSERT_NE(r.find("B"), nullptr);
  EXPECT_EQ(*r.find("B"), "2");
  EXPECT_EQ(r.find("b"), nullptr);  // letter case matters
}

// A boiler table may hold any number of labels; a record of many reads like a short one.
TEST(RowRecord, ManyLabelsKeepTheirPlacesAndValues) {
  constexpr int LABELS = 100'000;
  const auto label = [](int i) { return std::string("Label ").append(std::to_string(i)); };
  RowRecord r;
  Fields expected;
  for (int i = 0; i < LABELS; ++i) {
    r.set(label(i), "first");
    expected.emplace_back(label(i), "first");
  }
  // Every seventh label is set a second time, which must change its value and leave its place, so
  // position i still belongs to label i.
  for (int i = 0; i < LABELS; i += 7) {
    r.set(label(i), "again");
    expected[static_cast<std::size_t>(i)].second = "again";
  }
  r.set("label 3", "other case");  // letter case matters here too
  expected.emplace_back("label 3", "other case");
  EXPECT_EQ(r.fields(), expected);
  // 997 is no multiple of 7, so the samples meet both values: 0 reads "again", while 997 leaves 3
  // over 7 and reads "first".
  for (int i = 0; i < LABELS; i += 997) {
    ASSERT_NE(r.find(label(i)), nullptr) << i;
    EXPECT_EQ(*r.find(label(i)), i % 7 == 0 ? "again" : "first") << i;
  }
  EXPECT_EQ(r.find("Label 100000"), nullptr);
  EXPECT_EQ(*r.find("label 3"), "other case");

  RowRecord copy = r;
  copy.set(label(1), "changed in the copy");
  EXPECT_EQ(*r.find(label(1)), "first");
  EXPECT_EQ(*copy.find(label(1)), "changed in the copy");
  EXPECT_EQ(copy.size(), r.size());
  // Label 5 leads because the first record has it, but its value comes from r. Labels 0 to 4
  // follow at places 1 to 5, so place 5 holds label 4.
  const RowRecord merged_into = merge(RowRecord{{label(5), "merged"}}, r);
  EXPECT_EQ(merged_into.fields()[0], (RowRecord::Field{label(5), "first"}));
  EXPECT_EQ(merged_into.fields()[5], (RowRecord::Field{label(4), "first"}));
  EXPECT_EQ(merged_into.size(), r.size());
  EXPECT_EQ(merge(r, RowRecord{{label(5), "merged"}}).fields()[5].second, "merged");
  EXPECT_EQ(merge(RowRecord{}, r), r);
}

TEST(RowRecord, MergeKeepsFirstOrderAndTakesSecondValues) {
  const RowRecord a{{"Factory Name", "Acme"}, {"Address", "1 Mill Rd"}, {"Source File", "a.docx"}};
  const RowRecord b{{"Make", "Alder"}, {"Address", ""}, {"Model", "ST-24"}};
  // An empty value in the second record still replaces a filled one.
  EXPECT_EQ(merge(a, b).fields(), (Fields{{"Factory Name", "Acme"},
                                          {"Address", ""},
                                          {"Source File", "a.docx"},
                                          {"Make", "Alder"},
                                          {"Model", "ST-24"}}));
  EXPECT_EQ(merge(RowRecord{}, b), b);
  EXPECT_EQ(merge(a, RowRecord{}), a);
}

TEST(SheetTable, ColumnsInFirstAppearanceOrderWithMissingCells) {
  const std::vector<RowRecord> rows = {
      RowRecord{{"A", "1"}, {"C", "3"}},
      RowRecord{{"B", "2"}, {"A", ""}},
      RowRecord{},
  };
  const SheetTable t = to_sheet_table(rows);
  EXPECT_EQ(t.columns, (std::vector<std::string>{"A", "C", "B"}));
  ASSERT_EQ(t.rows.size(), 3u);
  // A label the record lacks gives nullopt, while a label set to "" gives an empty text.
  EXPECT_EQ(t.rows[0], (std::vector<SheetTable::Cell>{"1", "3", std::nullopt}));
  EXPECT_EQ(t.rows[1], (std::vector<SheetTable::Cell>{"", std::nullopt, "2"}));
  EXPECT_EQ(t.rows[2], (std::vector<SheetTable::Cell>(3)));
  EXPECT_TRUE(to_sheet_table(std::vector<RowRecord>{}).columns.empty());
}

TEST(SheetTable, ErrorsAlwaysHaveTheirTwoColumns) {
  EXPECT_EQ(to_sheet_table(std::vector<ErrorRecord>{}).columns,
            (std::vector<std::string>{"Source File", "Error"}));
  const SheetTable t = to_sheet_table(std::vector<ErrorRecord>{{"b.docx", "BadZipFile: x"}});
  EXPECT_EQ(t.rows, (std::vector<std::vector<SheetTable::Cell>>{{"b.docx", "BadZipFile: x"}}));
}

}  // namespace
}  // namespace quillmere::table
