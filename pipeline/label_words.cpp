#include "pipeline/detail/label_words.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "text/text.hpp"

namespace quillmere::pipeline::detail {

namespace {

// The short forms of the words that boiler reports label, as the templates of a decade of
// inspections write them ("Reg. No.", "Year of Mfg.", "Max. Temp.", "Insp. Date"). Only
// words with one meaning in a label belong here; a word that also means something else
// ("Cap." for a cap) waits for a synonym the user adds.
constexpr std::array ABBREVIATIONS = {
    Abbreviation{"no", "No.", "Number"},
    Abbreviation{"num", "Num.", "Number"},
    Abbreviation{"nr", "Nr.", "Number"},
    Abbreviation{"reg", "Reg.", "Registration"},
    Abbreviation{"regn", "Regn.", "Registration"},
    Abbreviation{"regd", "Regd.", "Registered"},
    Abbreviation{"mfg", "Mfg.", "Manufacture"},
    Abbreviation{"mfr", "Mfr.", "Manufacturer"},
    Abbreviation{"manuf", "Manuf.", "Manufacture"},
    Abbreviation{"max", "Max.", "Maximum"},
    Abbreviation{"min", "Min.", "Minimum"},
    Abbreviation{"temp", "Temp.", "Temperature"},
    Abbreviation{"press", "Press.", "Pressure"},
    Abbreviation{"hydro", "Hydro", "Hydrostatic"},
    Abbreviation{"insp", "Insp.", "Inspection"},
    Abbreviation{"cert", "Cert.", "Certificate"},
    Abbreviation{"certif", "Certif.", "Certificate"},
    Abbreviation{"qty", "Qty.", "Quantity"},
    Abbreviation{"approx", "Approx.", "Approximate"},
    Abbreviation{"addr", "Addr.", "Address"},
    Abbreviation{"tel", "Tel.", "Telephone"},
    Abbreviation{"dept", "Dept.", "Department"},
    Abbreviation{"yr", "Yr.", "Year"},
    Abbreviation{"wt", "Wt.", "Weight"},
    Abbreviation{"dia", "Dia.", "Diameter"},
    Abbreviation{"vol", "Vol.", "Volume"},
    Abbreviation{"evap", "Evap.", "Evaporation"},
    Abbreviation{"sl", "Sl.", "Serial"},
    Abbreviation{"opr", "Opr.", "Operator"},
    Abbreviation{"avg", "Avg.", "Average"},
};

// Words that one wording has and another leaves out without changing the field: "Type of
// Boiler" is "Boiler Type".
constexpr std::string_view SMALL_WORDS[] = {"of", "the", "for", "and", "in",
                                            "on", "at",  "to",  "by"};

// Words that stand for a number, as stage and boiler labels write them ("Stage II", "Second
// Stage"). A single letter ("Boiler A") counts as one too.
constexpr std::string_view NUMBER_WORDS[] = {
    "ii",    "iii",   "iv",      "vi",        "vii",      "viii",     "ix",     "xi",      "xii",
    "one",   "two",   "three",   "four",      "five",     "six",      "seven",  "eight",   "nine",
    "ten",   "first", "second",  "third",     "fourth",   "fifth",    "sixth",  "seventh", "eighth",
    "ninth", "tenth", "primary", "secondary", "tertiary", "eleventh", "twelfth"};

// Units that labels write outside brackets ("Pressure bar", "Temp °C"). Bracketed text is a
// unit or qualifier whatever it says.
constexpr std::string_view UNIT_WORDS[] = {
    "bar",    "barg", "psi", "psig", "kpa", "mpa", "atm",  "kgf", "kg",  "kgs",   "tph",
    "tonnes", "hr",   "hrs", "kw",   "mw",  "kwh", "kcal", "btu", "mm",  "cm",    "cm2",
    "m2",     "m3",   "lph", "lpm",  "rpm", "°c",  "°f",   "ppm", "ltr", "litres"};

template <std::size_t N>
bool is_one_of(const std::string_view (&list)[N], std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

bool holds_digit(std::string_view folded) {
  for (std::size_t pos = 0; pos < folded.size();) {
    const text::Decoded d = text::decode_utf8(folded, pos);
    if (text::is_decimal_digit(d.code_point)) return true;
    pos += d.length;
  }
  return false;
}

bool is_single_letter(std::string_view folded) {
  if (folded.empty()) return false;
  const text::Decoded d = text::decode_utf8(folded, 0);
  return d.length == folded.size() && text::is_word_character(d.code_point);
}

constexpr char32_t DEGREE_SIGN = U'\u00B0';
constexpr char32_t RIGHT_SINGLE_QUOTE = U'\u2019';

bool is_apostrophe(char32_t cp) {
  return cp == '\'' || cp == RIGHT_SINGLE_QUOTE;
}

char32_t code_point_at(std::string_view text, std::size_t pos) {
  return pos < text.size() ? text::decode_utf8(text, pos).code_point : U'\0';
}

// Sorts a token of the label into its part of `out`.
void take_token(std::string written, const std::string& bare, LabelWords& out) {
  std::string folded = text::fold_case(bare);
  if (is_one_of(UNIT_WORDS, folded)) {
    out.units.push_back(std::move(folded));
  } else if (holds_digit(folded) || is_single_letter(folded) || is_one_of(NUMBER_WORDS, folded)) {
    out.numbers.push_back(std::move(folded));
  } else if (!is_one_of(SMALL_WORDS, folded)) {
    const Abbreviation* abbreviation = find_abbreviation(folded);
    std::string meaning = abbreviation ? text::fold_case(abbreviation->full) : folded;
    out.words.push_back({std::move(written), std::move(folded), std::move(meaning), abbreviation});
  }
}

// Where the bracketed part that opens at `open` ends: its text stops at `inner_end`, and the
// label goes on at `end`, past the closing bracket (both the label's end when it is never
// closed). Brackets inside it are counted.
struct Bracketed {
  std::size_t inner_end;
  std::size_t end;
};

Bracketed bracketed_at(std::string_view label, std::size_t open) {
  int depth = 0;
  for (std::size_t pos = open; pos < label.size(); ++pos) {
    if (label[pos] == '(' || label[pos] == '[') ++depth;
    if ((label[pos] == ')' || label[pos] == ']') && --depth == 0) return {pos, pos + 1};
  }
  return {label.size(), label.size()};
}

// Where the word that starts at `start` ends, its characters appended to `bare`: apostrophes
// inside it are left out of `bare` ("Inspector's" is "inspectors"), and a dot after it ends
// up inside the word's written form ("No.").
std::size_t word_end(std::string_view label, std::size_t start, std::string& bare) {
  const text::Decoded first = text::decode_utf8(label, start);
  text::append_utf8(bare, first.code_point);
  std::size_t pos = start + first.length;
  while (pos < label.size()) {
    const text::Decoded next = text::decode_utf8(label, pos);
    if (text::is_word_character(next.code_point)) {
      text::append_utf8(bare, next.code_point);
    } else if (!is_apostrophe(next.code_point) ||
               !text::is_word_character(code_point_at(label, pos + next.length))) {
      break;
    }
    pos += next.length;
  }
  if (pos < label.size() && label[pos] == '.') ++pos;
  return pos;
}

}  // namespace

const Abbreviation* find_abbreviation(std::string_view folded) {
  for (const Abbreviation& a : ABBREVIATIONS) {
    if (a.folded == folded) return &a;
  }
  return nullptr;
}

LabelWords label_words(std::string_view label) {
  LabelWords out;
  std::size_t pos = 0;
  while (pos < label.size()) {
    const text::Decoded d = text::decode_utf8(label, pos);
    if (d.code_point == '(' || d.code_point == '[') {
      const Bracketed part = bracketed_at(label, pos);
      const std::string inner =
          text::normalize_label(label.substr(pos + 1, part.inner_end - pos - 1));
      if (!inner.empty()) {
        std::string unit(1, '(');
        unit += text::fold_case(inner);
        unit += ')';
        out.units.push_back(std::move(unit));
      }
      pos = part.end;
      continue;
    }
    if (d.code_point == '#') {
      take_token("#", "#", out);
      pos += d.length;
      continue;
    }
    const bool starts_word = text::is_word_character(d.code_point) ||
                             (d.code_point == DEGREE_SIGN &&
                              text::is_word_character(code_point_at(label, pos + d.length)));
    if (!starts_word) {
      pos += d.length;
      continue;
    }
    const std::size_t start = pos;
    std::string bare;
    pos = word_end(label, pos, bare);
    take_token(std::string(label.substr(start, pos - start)), bare, out);
  }
  std::sort(out.units.begin(), out.units.end());
  return out;
}

std::vector<std::string> meanings_of(const std::vector<LabelWord>& words) {
  std::vector<std::string> out;
  out.reserve(words.size());
  for (const LabelWord& w : words) out.push_back(w.meaning);
  return out;
}

std::vector<std::string> folded_of(const std::vector<LabelWord>& words) {
  std::vector<std::string> out;
  out.reserve(words.size());
  for (const LabelWord& w : words) out.push_back(w.folded);
  return out;
}

std::string sorted_words(const std::vector<std::string>& words) {
  std::vector<std::string_view> sorted(words.begin(), words.end());
  std::sort(sorted.begin(), sorted.end());
  std::string out;
  for (std::string_view w : sorted) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

}  // namespace quillmere::pipeline::detail
