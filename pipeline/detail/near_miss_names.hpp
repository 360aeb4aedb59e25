// A step of an export: the canonical names that differ from another name of their sheet only
// in how they are written, and so make a second column where the user meant one.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/mapping.hpp"

namespace quillmere::pipeline::detail {

/// One sheet's columns after renaming: this run's, and the master's with this run's in them.
struct SheetNames {
  std::string_view sheet;
  const std::vector<std::string>& run;
  const std::vector<std::string>& master;
};

/// What two spellings of one name share: its letters and numbers, case folded, without
/// blanks and punctuation, but with a blank between two numbers: "Boiler Reg. No." and
/// "boiler reg no" give "boilerregno", "Stage 1-2" gives "stage1 2" (not "Stage 12"'s
/// "stage12"). A name of punctuation alone gives "".
std::string spelling_key(std::string_view name);

/// One note for each pair of a sheet's columns (the master's, which hold the run's) that
/// differ only in letter case, blanks or punctuation, at least one of them a canonical name
/// of `mapping` for that sheet: "mapping 'm.csv': the canonical name "make" of line 7
/// (Boilers) and the label "Make" differ only in letter case, blanks or punctuation; they
/// stay two columns (...)". The other is named as a canonical name (with its line), a label
/// of this run, or a column of the master. Nothing when the mapping renames nothing.
std::vector<std::string> near_miss_names(const LabelMapping& mapping,
                                         const std::filesystem::path& mapping_path,
                                         std::initializer_list<SheetNames> sheets);

}  // namespace quillmere::pipeline::detail
