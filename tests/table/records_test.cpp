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

TEST(RowRecord, MergeKeepsFirstOrderAndTakesSecondValues) {
  const RowRecord a{{"Factory Name", "Acme"}, {"Address", "1 Mill Rd"}, {"Source File", "a.docx"}};
  const RowRecord b{{"Make", "Alder"}, {"Address", ""}, {"Model", "ST-24"}};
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
