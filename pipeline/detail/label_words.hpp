// A label taken apart into what its wordings share: its words (each with the full word an
// abbreviation stands for), its numbers and its units, so that "Boiler Reg. No." and "Boiler
// Registration Number" meet while "Stage 1 Date" and "Stage 2 Date" never do.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmere::pipeline::detail {

/// A short form that report templates write for a word.
struct Abbreviation {
  std::string_view folded;  ///< as a label's word folds it: "reg" (for "Reg.", "REG", "reg")
  std::string_view shown;   ///< as a person reads it: "Reg."
  std::string_view full;    ///< the word it stands for: "Registration"
};

/// The abbreviation that the folded word `folded` is, or null: "no" gives No. = Number.
const Abbreviation* find_abbreviation(std::string_view folded);

/// One word of a label.
struct LabelWord {
  std::string written;  ///< as the label writes it: "Reg."
  std::string folded;   ///< case folded, without dots and apostrophes: "reg"
  std::string meaning;  ///< the full word of an abbreviation, folded, else `folded`
  const Abbreviation* abbreviation = nullptr;  ///< the one it is, if any
};

/// A label's parts. Words and numbers stay in the label's order.
struct LabelWords {
  /// Its words, without the small words that wordings add or drop ("of", "the", "and").
  std::vector<LabelWord> words;
  /// Its numbers and what stands for one: digits ("1", "2nd"), single letters ("A"), roman
  /// numerals and number words ("II", "second"), folded. Two labels that differ here are
  /// two fields.
  std::vector<std::string> numbers;
  /// Its units and bracketed qualifiers, folded and sorted: "(kg/hr)", "psi". Two labels
  /// that both have some and differ here are two fields.
  std::vector<std::string> units;
};

/// `label` taken apart: "Max. Working Pressure (bar)" has the words Max. (Maximum), Working
/// and Pressure and the unit "(bar)"; "Stage 2 Inspection Date" has the number "2". A label
/// of numbers and punctuation alone has no words.
LabelWords label_words(std::string_view label);

/// The words' meanings in their order: "Reg. No." gives {"registration", "number"}.
std::vector<std::string> meanings_of(const std::vector<LabelWord>& words);

/// The words folded, in their order: "Reg. No." gives {"reg", "no"}.
std::vector<std::string> folded_of(const std::vector<LabelWord>& words);

/// Words in sorted order, one blank between them, so that word order no longer counts:
/// `sorted_words({"type", "boiler"})` is "boiler type".
std::string sorted_words(const std::vector<std::string>& words);

}  // namespace quillmere::pipeline::detail
