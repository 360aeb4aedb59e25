// Helpers for the notes that the commands print on standard error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmere::pipeline::detail {

/// How many items of a long list a note names before it says how many more there are: a
/// note stays one line that a person reads, and the file it points to holds the rest.
inline constexpr std::size_t NAMED_IN_A_NOTE = 5;

/// The first NAMED_IN_A_NOTE of `items`, each as `describe` gives it, between "; ", then
/// "; and N more" when there are more: "line 4 (Boilers, \"Fuel\"); and 2 more".
template <typename Items, typename Describe>
std::string first_few(const Items& items, const Describe& describe) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < NAMED_IN_A_NOTE; ++i) {
    if (i > 0) out += "; ";
    out += describe(items[i]);
  }
  if (items.size() > NAMED_IN_A_NOTE) {
    out += "; and " + std::to_string(items.size() - NAMED_IN_A_NOTE) + " more";
  }
  return out;
}

/// `text` between double quotes, as notes show labels.
inline std::string in_quotes(std::string_view text) {
  std::string out(1, '"');
  out += text;
  out += '"';
  return out;
}

}  // namespace quillmere::pipeline::detail
