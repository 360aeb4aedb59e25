// What the master's join sheet leaves out of a run, said after it is built: the join pairs a
// boiler with its executive summary row by file and registration number, and a number typed
// differently in the two tables silently keeps a summary row out of the sheet.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/detail/master_export.hpp"

namespace quillmere::pipeline::detail {

/// How a registration number differs from another only in what a typist varies: "letter
/// case" (`GZP-0202` / `gzp-0202`), "blanks" (`BR 12` / `BR12`), "punctuation"
/// (`BR-12` / `BR12`) or two or three of them joined by " and "; nothing when the numbers
/// are equal or differ in a letter or digit.
std::optional<std::string> typing_difference(std::string_view a, std::string_view b);

/// The master's sheets the join sheet was built of, as the join saw their rows.
struct JoinedMaster {
  const TextPool& pool;
  const JoinSide& boilers;    ///< the master's Boilers, this run's rows last
  const JoinSide& summary;    ///< the master's Executive Summary, this run's rows last
  std::size_t join_rows = 0;  ///< the rows of the join sheet built of the two
};

/// A note of the join check, and whether it tells of rows that the join sheet lacks or
/// repeats (which the user must not miss) rather than of boilers joined with empty cells.
struct JoinNote {
  std::string text;
  bool sheet_is_wrong = false;
};

/// The join check's notes, none when all is joined: how many boilers of this run found no
/// row in their report's summary (a report without summary rows aside), how many of this run's
/// summary rows match no boiler (each note naming the first five by file and registration number as
/// both tables write it, and a likely typing difference, whose fix it names with
/// `replace_control`), and, when the join sheet holds more rows than Boilers, how many reports are
/// in the master more than once.
std::vector<JoinNote> join_check(const JoinedMaster& master, std::string_view replace_control);

}  // namespace quillmere::pipeline::detail
