// Suggested canonical names: the labels of a sheet grouped into clusters of likely variants
// of one field, each cluster's name written into its labels' empty canonical cells with the
// reason beside it, so that the user only checks what discovery filled in.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "pipeline/detail/discovery.hpp"
#include "pipeline/detail/synonyms.hpp"

namespace quillmere::pipeline::detail {

/// The header of the discovery CSV's column that says why a name was suggested.
inline constexpr std::string_view SUGGESTED_BY_COLUMN = "suggested_by";

/// Bounds on the work of one sheet, against a batch whose labels are not a template's:
/// real labels have up to 8 words, and a batch from a few templates up to a few hundred
/// labels a sheet.
struct SuggestionLimits {
  /// Labels with more words take part only where their words match another's whole.
  std::size_t most_words = 12;
  /// Word pairs compared for near spellings, about a second's work; past it the near
  /// spellings of the sheet's remaining labels are not looked for.
  std::size_t most_spelling_comparisons = 4'000'000;
};

/// What suggesting did for one sheet or a whole CSV.
struct SuggestionCounts {
  std::size_t labels = 0;           ///< labels given a suggested name
  std::size_t clusters = 0;         ///< clusters that gave them
  bool spelling_cut_short = false;  ///< the comparisons ran out: some near spellings unfound

  SuggestionCounts& operator+=(const SuggestionCounts& more);
};

/// Suggests names for the labels of one sheet, `labels[n]` being the record of label number
/// n of `with_values`, the labels that carry a value in one row. Labels join a cluster, cheapest test first, when they have the same words
/// (case, punctuation, word order and small words aside), the same words once abbreviations
/// are written out, or once synonyms are; when one has a single word more than the other
/// ("Fuel", "Fuel Type"), and no other label could take that place; and when one word is
/// spelt nearly alike ("Manufaturer"). Labels that both carry a value in one row (a merge
/// would drop one of them), or differ in a number or a unit, never join; an empty "Boiler
/// No." beside a filled "Boiler Number" does not keep them apart. A cluster is named by the canonical name its labels carry already
/// (none where they carry two; a label named as itself names nothing), else by the synonym
/// table's name, else by its label with the most files, the longer wording on a tie; its
/// labels whose canonical is empty get the name and the reason in `suggested_by`
/// ("abbreviation: Reg. = Registration").
SuggestionCounts suggest_names(const std::vector<LabelRecord*>& labels,
                               const SharedRows& with_values, const SynonymTable& synonyms, const SuggestionLimits& limits = {});

}  // namespace quillmere::pipeline::detail
