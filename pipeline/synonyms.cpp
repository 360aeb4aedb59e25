/*
 * Turns CSV lines of equivalent label wordings into groups, then rewrites a label's words into the
 * meanings of the matching group's first wording. Loading either extends a group that already
 * knows one of a line's wordings or starts a new one. Lookup tries the whole label first, in any
 * word order, and otherwise replaces runs of words from left to right. Both sides reduce text with
 * meanings_of, so stored and looked-up sequences compare directly.
 */
#include "pipeline/detail/synonyms.hpp"

#include <algorithm>

#include "pipeline/detail/edited_csv.hpp"
#include "table/csv.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline::detail {

namespace {

constexpr EditedCsvKind SYNONYMS_FILE{"synonyms file", "wordings"};

// The records of the file split at the separator under which its first field is "name".
std::optional<std::vector<table::CsvRecord>> split_by_header(std::string_view csv) {
  const std::string_view first_name = SYNONYMS_HEADER.substr(0, SYNONYMS_HEADER.find(','));
  for (const char separator : CSV_SEPARATORS) {
    std::vector<table::CsvRecord> records = table::parse_csv(csv, separator);
    // A wrong separator leaves more than the name in the first field, so the comparison fails and
    // the next separator is tried.
    if (!records.empty() && !records.front().fields.empty() &&
        text::trim(records.front().fields.front()) == first_name) {
      return records;
    }
  }
  return std::nullopt;
}

}  // namespace

std::size_t SynonymTable::add_csv(std::string_view csv, const std::string& shown) {
  const auto records = split_by_header(csv);
  if (!records) {
    // This call must not return, since records is dereferenced below.
    fail_on_edited_csv(SYNONYMS_FILE, shown,
                       "its first line must be the header \"" + std::string(SYNONYMS_HEADER) +
                           "\", then one line for each field: its name, then the other "
                           "wordings that reports use for it, one a column");
  }
  const std::size_t before = groups_.size();
  for (std::size_t r = 1; r < records->size(); ++r) {
    std::vector<std::string> wordings;
    std::vector<std::vector<std::string>> line_meanings;
    std::optional<std::size_t> joined;  // the earlier group that one of the wordings is in
    for (const std::string& field : (*records)[r].fields) {
      std::string wording = text::normalize_label(field);
      std::vector<std::string> m = meanings_of(label_words(wording).words);
      if (m.empty()) continue;
      // A known wording keeps its group, and the first one found decides where the line's new
      // wordings go: with A in group 2, B new and C in group 0, B joins group 2 and C stays in 0.
      if (const auto it = by_sorted_words_.find(sorted_words(m)); it != by_sorted_words_.end()) {
        if (!joined) joined = it->second.group;
        continue;
      }
      if (std::find(line_meanings.begin(), line_meanings.end(), m) != line_meanings.end()) continue;
      wordings.push_back(std::move(wording));
      line_meanings.push_back(std::move(m));
    }
    if (!joined && wordings.size() < 2) continue;  // a name alone says nothing
    const std::size_t g = joined.value_or(groups_.size());
    if (!joined) {
      groups_.emplace_back();
      // Grows in step with groups_, as one index serves both; the first wording kept becomes the
      // group's name.
      name_meanings_.push_back(line_meanings.front());
    }
    for (std::size_t i = 0; i < wordings.size(); ++i) add_wording(g, wordings[i], line_meanings[i]);
  }
  return groups_.size() - before;
}

void SynonymTable::add_wording(std::size_t group, std::string wording,
                               const std::vector<std::string>& meanings) {
  // Taken before the push, so the use holds the new wording's own position; 0 marks the name.
  const SynonymUse use{group, groups_[group].wordings.size()};
  groups_[group].wordings.push_back(std::move(wording));
  by_sorted_words_.emplace(sorted_words(meanings), use);
  auto& entries = by_first_word_[meanings.front()];
  entries.push_back({meanings, use});
  // Longest first, so the first match in meaning_of is the longest; ties keep their loading order.
  std::stable_sort(entries.begin(), entries.end(), [](const Wording& a, const Wording& b) {
    return a.meanings.size() > b.meanings.size();
  });
}

SynonymMeaning SynonymTable::meaning_of(const std::vector<LabelWord>& words) const {
  SynonymMeaning out;
  std::vector<std::string> seq = meanings_of(words);
  if (seq.empty()) return out;
  if (const auto whole = by_sorted_words_.find(sorted_words(seq));
      whole != by_sorted_words_.end()) {
    out.meanings = name_meanings_[whole->second.group];
    // Position 0 is the name itself, so no synonym use is reported.
    if (whole->second.wording != 0) out.uses.push_back(whole->second);
    out.whole = whole->second.group;
    return out;
  }
  for (std::size_t i = 0; i < seq.size();) {
    const Wording* found = nullptr;
    if (const auto it = by_first_word_.find(seq[i]); it != by_first_word_.end()) {
      for (const Wording& w : it->second) {
        // The length test comes first because std::equal would otherwise read past the end of seq.
        if (w.meanings.size() <= seq.size() - i &&
            std::equal(w.meanings.begin(), w.meanings.end(), seq.begin() + i)) {
          found = &w;
          break;
        }
      }
    }
    if (!found) {
      out.meanings.push_back(std::move(seq[i]));
      ++i;
      continue;
    }
    const std::vector<std::string>& name = name_meanings_[found->use.group];
    // The name's meanings go straight to the output and are not matched again; a two-word match at
    // i = 1 resumes at 3.
    out.meanings.insert(out.meanings.end(), name.begin(), name.end());
    if (found->use.wording != 0) out.uses.push_back(found->use);
    i += found->meanings.size();
  }
  return out;
}

SynonymTable load_synonyms(const std::optional<std::filesystem::path>& user_file) {
  SynonymTable table;
  if (user_file) {
    table.add_csv(read_edited_csv(*user_file, SYNONYMS_FILE), text::path_to_utf8(*user_file));
  }
  // Loaded second, so wordings from the user's file keep their groups and names, and a shipped
  // line sharing one only extends that group.
  table.add_csv(shipped_synonyms_csv(), "the synonyms that come with the program");
  return table;
}

}  // namespace quillmere::pipeline::detail
