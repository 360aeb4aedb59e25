// The synonym table: wordings that report templates use for one field ("Make",
// "Manufacturer", "Manufacturer Name"), the first of each line its name. One comes with the
// program; the user's own lines go before it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pipeline/detail/label_words.hpp"

namespace quillmere::pipeline::detail {

/// The header that a synonym table's first line begins with: the name, then the other
/// wordings, one a field.
inline constexpr std::string_view SYNONYMS_HEADER = "name,other wordings";

/// The name of the user's own synonym table, which discovery looks for beside its CSV.
inline constexpr std::string_view USER_SYNONYMS_NAME = "synonyms.csv";

/// One line of a synonym table.
struct SynonymGroup {
  std::vector<std::string> wordings;  ///< as the table writes them, the name first
  const std::string& name() const { return wordings.front(); }
};

/// A wording of a group that stood in a label.
struct SynonymUse {
  std::size_t group = 0;
  std::size_t wording = 0;  ///< its place among the group's wordings; 0 is the name
  friend bool operator==(const SynonymUse&, const SynonymUse&) = default;
};

/// A label's words once each wording of a group in them is replaced by the group's name.
struct SynonymMeaning {
  std::vector<std::string> meanings;  ///< the words' meanings, in the label's order
  std::vector<SynonymUse> uses;       ///< the wordings replaced (names left as they are)
  /// The group one of whose wordings is the whole label, word order aside.
  std::optional<std::size_t> whole;
};

/// Groups of wordings, looked up by a label's words.
class SynonymTable {
 public:
  /// Adds the groups of a synonym CSV (SYNONYMS_HEADER, then one group a line, split at
  /// commas, or at the semicolons or tabs of other saves), trimming each field and passing
  /// over empty ones and lines without a second wording. A line that has a wording of an
  /// earlier group (word order, case and abbreviations aside) adds its other wordings to
  /// that group, under the earlier name: the user's "Manufacturer,Maker" keeps the name
  /// Manufacturer when the shipped "Make,Manufacturer" follows. Gives the number of new
  /// groups; fails with MappingFileError naming `shown` when the first line is not the
  /// header.
  std::size_t add_csv(std::string_view csv, const std::string& shown);

  std::size_t size() const { return groups_.size(); }
  const SynonymGroup& group(std::size_t i) const { return groups_[i]; }

  /// `words` with the longest wording of a group at each place replaced by the group's
  /// name: "Year Built Remarks" means "year manufacture remarks".
  SynonymMeaning meaning_of(const std::vector<LabelWord>& words) const;

 private:
  struct Wording {
    std::vector<std::string> meanings;
    SynonymUse use;
  };
  void add_wording(std::size_t group, std::string wording,
                   const std::vector<std::string>& meanings);
  std::vector<SynonymGroup> groups_;
  std::vector<std::vector<std::string>> name_meanings_;  // per group
  // Wordings by their first word, the longest first; and by their sorted words.
  std::unordered_map<std::string, std::vector<Wording>> by_first_word_;
  std::unordered_map<std::string, SynonymUse> by_sorted_words_;
};

/// The table that comes with the program, as CSV text.
std::string_view shipped_synonyms_csv();

/// The user's table at `user_file`, if given, before the shipped one. Fails with
/// MappingFileError when the user's file cannot be read or has no header.
SynonymTable load_synonyms(const std::optional<std::filesystem::path>& user_file);

}  // namespace quillmere::pipeline::detail
