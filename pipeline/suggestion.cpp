#include "pipeline/detail/suggestion.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "pipeline/detail/label_words.hpp"
#include "pipeline/detail/notes.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline::detail {

namespace {

// Joins the parts of a key so that no part's text can pass for another's.
constexpr char KEY_PART = '\x1f';
constexpr char KEY_END = '\x1e';

// A label as the steps that join labels compare it.
struct Variant {
  LabelWords parts;
  SynonymMeaning synonym;
  std::string numbers;        // the label's numbers in order: they must be the same to join
  std::string units;          // its units, sorted: empty, or the same as the other's, to join
  std::string same_words;     // numbers and folded words, sorted
  std::string written_out;    // numbers and meanings, sorted
  std::string with_synonyms;  // numbers and meanings after synonyms, sorted
  bool has_words = false;     // a label without words joins nothing
  bool few_words = false;     // within SuggestionLimits::most_words
};

std::string joined(const std::vector<std::string>& parts, char separator) {
  std::string out;
  for (const std::string& p : parts) {
    out += p;
    out += separator;
  }
  return out;
}

Variant analyse(std::string_view label, const SynonymTable& synonyms,
                const SuggestionLimits& limits) {
  Variant v;
  v.parts = label_words(label);
  v.synonym = synonyms.meaning_of(v.parts.words);
  v.numbers = joined(v.parts.numbers, KEY_PART);
  v.units = joined(v.parts.units, KEY_PART);
  const std::string prefix = v.numbers + KEY_END;
  v.same_words = prefix + sorted_words(folded_of(v.parts.words));
  v.written_out = prefix + sorted_words(meanings_of(v.parts.words));
  v.with_synonyms = prefix + sorted_words(v.synonym.meanings);
  v.has_words = !v.parts.words.empty();
  v.few_words = v.synonym.meanings.size() <= limits.most_words;
  return v;
}

// Whether two ascending lists have a number in common.
bool meet(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i == *j) return true;
    if (*i < *j) {
      ++i;
    } else {
      ++j;
    }
  }
  return false;
}

// The clusters of one sheet's labels: sets joined one pair at a time, each keeping the rows
// and the unit of its labels, so that a join that would put two labels of one row, or two
// units, into one cluster is refused.
class Clusters {
 public:
  Clusters(std::vector<std::vector<std::uint32_t>> sets, const std::vector<Variant>& variants)
      : parent_(variants.size()), sets_(std::move(sets)), units_(variants.size()) {
    for (std::size_t i = 0; i < variants.size(); ++i) {
      parent_[i] = i;
      units_[i] = variants[i].units;
    }
  }

  std::size_t root(std::size_t i) const {
    while (parent_[i] != i) {
      parent_[i] = parent_[parent_[i]];  // halves the path for the next look
      i = parent_[i];
    }
    return i;
  }

  bool can_join(std::size_t a, std::size_t b) const {
    const std::size_t ra = root(a);
    const std::size_t rb = root(b);
    if (ra == rb) return false;
    const bool units_agree = units_[ra].empty() || units_[rb].empty() || units_[ra] == units_[rb];
    return units_agree && !meet(sets_[ra], sets_[rb]);
  }

  bool join(std::size_t a, std::size_t b) {
    if (!can_join(a, b)) return false;
    std::size_t ra = root(a);
    std::size_t rb = root(b);
    if (rb < ra) std::swap(ra, rb);  // the earlier label's root stays the root
    parent_[rb] = ra;
    std::vector<std::uint32_t> both;
    std::set_union(sets_[ra].begin(), sets_[ra].end(), sets_[rb].begin(), sets_[rb].end(),
                   std::back_inserter(both));
    sets_[ra] = std::move(both);
    sets_[rb].clear();
    if (units_[ra].empty()) units_[ra] = units_[rb];
    return true;
  }

 private:
  mutable std::vector<std::size_t> parent_;
  std::vector<std::vector<std::uint32_t>> sets_;  // per root: the row sets of its labels
  std::vector<std::string> units_;                // per root: its labels' unit, if any
};

// Joins the labels that have the same key: each with the first of the key's earlier labels
// that it may join. A label without a unit joins none of them where they have two units
// between them: "Pressure" may be "Pressure (bar)" or "Pressure (psi)".
template <typename Key>
void join_same(const std::vector<Variant>& variants, Clusters& clusters, Key key) {
  std::map<std::string, std::vector<std::size_t>> same_key;  // ordered: the same joins every run
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i].has_words) same_key[key(variants[i])].push_back(i);
  }
  for (const auto& [k, labels] : same_key) {
    std::set<std::string_view> units;
    for (const std::size_t i : labels) {
      if (!variants[i].units.empty()) units.insert(variants[i].units);
    }
    const auto stays_out = [&](std::size_t i) {
      return variants[i].units.empty() && units.size() > 1;
    };
    for (std::size_t n = 1; n < labels.size(); ++n) {
      if (stays_out(labels[n])) continue;
      for (std::size_t e = 0; e < n; ++e) {
        if (!stays_out(labels[e]) && clusters.join(labels[e], labels[n])) break;
      }
    }
  }
}

// The key of a label's words after synonyms with one of them, at `left_out`, left out.
std::string key_without(const Variant& v, std::size_t left_out) {
  std::vector<std::string> rest = v.synonym.meanings;
  rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(left_out));
  return v.numbers + KEY_END + sorted_words(rest);
}

// One word more: a label joins the one whose words it has but one, when neither of the two
// could join another in that way ("Fuel" takes "Fuel Type" only while no "Fuel Rate" is
// there to take it too).
void join_one_word_more(const std::vector<Variant>& variants, Clusters& clusters) {
  std::unordered_map<std::string, std::vector<std::size_t>> by_key;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i].has_words) by_key[variants[i].with_synonyms].push_back(i);
  }
  // The pairs by the clusters they are in before any of them joins.
  std::vector<std::pair<std::size_t, std::size_t>> pairs;  // shorter's root, longer's root
  for (std::size_t i = 0; i < variants.size(); ++i) {
    const Variant& longer = variants[i];
    if (!longer.few_words || longer.synonym.meanings.size() < 2) continue;
    for (std::size_t w = 0; w < longer.synonym.meanings.size(); ++w) {
      const auto shorter = by_key.find(key_without(longer, w));
      if (shorter == by_key.end()) continue;
      for (const std::size_t s : shorter->second) {
        if (clusters.can_join(s, i)) pairs.emplace_back(clusters.root(s), clusters.root(i));
      }
    }
  }
  std::map<std::size_t, std::set<std::size_t>> longer_of;   // by the shorter's root
  std::map<std::size_t, std::set<std::size_t>> shorter_of;  // by the longer's root
  for (const auto& [s, l] : pairs) {
    longer_of[s].insert(l);
    shorter_of[l].insert(s);
  }
  for (const auto& [s, l] : pairs) {
    if (longer_of[s].size() == 1 && shorter_of[l].size() == 1) clusters.join(s, l);
  }
}

std::u32string code_points(std::string_view word) {
  std::u32string out;
  for (std::size_t pos = 0; pos < word.size();) {
    const text::Decoded d = text::decode_utf8(word, pos);
    out += d.code_point;
    pos += d.length;
  }
  return out;
}

// Edits (insertions, deletions, substitutions, swaps of two neighbours) from `a` to `b`.
std::size_t edit_distance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The share of letter pairs two words have in common (Dice's coefficient over bigrams).
double bigram_similarity(const std::u32string& a, const std::u32string& b) {
  if (a.size() < 2 || b.size() < 2) return 0;
  std::multiset<std::u32string> pairs;
  for (std::size_t i = 0; i + 1 < a.size(); ++i) pairs.insert(a.substr(i, 2));
  std::size_t common = 0;
  for (std::size_t i = 0; i + 1 < b.size(); ++i) {
    const auto it = pairs.find(b.substr(i, 2));
    if (it != pairs.end()) {
      ++common;
      pairs.erase(it);
    }
  }
  return 2.0 * static_cast<double>(common) / static_cast<double>(a.size() + b.size() - 2);
}

// Shortest word whose misspelling is looked for: shorter words differ by one letter as
// often as not ("Date", "Data"; "Make", "Male").
constexpr std::size_t SHORTEST_MISSPELT = 5;
// Longest word compared: past it a "word" is no label's.
constexpr std::size_t LONGEST_MISSPELT = 40;

// Whether two words are one spelt two ways: one edit apart (two in words of ten letters or
// more), with most of their letter pairs in common, so that "Manufaturer" is "Manufacturer"
// and "Model" is not "Motel".
bool spelt_alike(const std::u32string& a, const std::u32string& b) {
  const std::size_t longest = std::max(a.size(), b.size());
  if (std::min(a.size(), b.size()) < SHORTEST_MISSPELT || longest > LONGEST_MISSPELT) {
    return false;
  }
  const std::size_t allowed = longest >= 10 ? 2 : 1;
  const std::size_t apart = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  if (apart > allowed) return false;
  return edit_distance(a, b) <= allowed && bigram_similarity(a, b) >= 0.6;
}

// Near spellings: labels whose words after synonyms are the same but for one word each,
// those two words spelt alike. Gives false when the comparisons ran out.
bool join_near_spellings(const std::vector<Variant>& variants, Clusters& clusters,
                         std::size_t comparisons) {
  struct Left {
    std::size_t label;
    std::u32string word;  // the word left out
  };
  std::map<std::string, std::vector<Left>> by_rest;  // ordered: the same joins every run
  for (std::size_t i = 0; i < variants.size(); ++i) {
    const Variant& v = variants[i];
    if (!v.has_words || !v.few_words) continue;
    for (std::size_t w = 0; w < v.synonym.meanings.size(); ++w) {
      by_rest[key_without(v, w)].push_back({i, code_points(v.synonym.meanings[w])});
    }
  }
  for (auto& [rest, lefts] : by_rest) {
    std::stable_sort(lefts.begin(), lefts.end(),
                     [](const Left& a, const Left& b) { return a.word.size() < b.word.size(); });
    for (std::size_t a = 0; a < lefts.size(); ++a) {
      for (std::size_t b = a + 1; b < lefts.size(); ++b) {
        if (lefts[b].word.size() > lefts[a].word.size() + 2) break;
        if (comparisons == 0) return false;
        --comparisons;
        if (lefts[a].word != lefts[b].word && spelt_alike(lefts[a].word, lefts[b].word)) {
          clusters.join(lefts[a].label, lefts[b].label);
        }
      }
    }
  }
  return true;
}

// ---- Why a label is put with a name ----

// The items with `between` between each two: separated({"a", "b"}, ", ") is "a, b".
std::string separated(const std::vector<std::string>& items, std::string_view between) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += between;
    out += item;
  }
  return out;
}

bool has(const std::vector<std::string>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// The multiset difference a - b.
std::vector<std::string> minus(std::vector<std::string> a, std::vector<std::string> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::vector<std::string> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

// A word after synonyms as `v` writes it: the written word whose meaning it is, else itself.
std::string as_written(const Variant& v, const std::string& meaning) {
  for (const LabelWord& w : v.parts.words) {
    if (w.meaning == meaning) return w.written;
  }
  return meaning;
}

// The abbreviations of `a` that make it meet `b`: written out in `a` only, and in `b` as
// the full word.
void abbreviations_used(const Variant& a, const Variant& b, std::vector<std::string>& out) {
  const std::vector<std::string> b_folded = folded_of(b.parts.words);
  const std::vector<std::string> b_meanings = meanings_of(b.parts.words);
  for (const LabelWord& w : a.parts.words) {
    if (!w.abbreviation || has(b_folded, w.folded) || !has(b_meanings, w.meaning)) continue;
    std::string shown =
        std::string(w.abbreviation->shown) + " = " + std::string(w.abbreviation->full);
    if (!has(out, shown)) out.push_back(std::move(shown));
  }
}

// The synonyms that make `a` meet `b`, each as "Name = Wording"; where both have wordings of
// one group, as "Wording of a = Wording of b".
std::vector<std::string> synonyms_used(const Variant& a, const Variant& b,
                                       const SynonymTable& synonyms) {
  std::vector<std::string> out;
  const auto add = [&](std::string shown) {
    if (!has(out, shown)) out.push_back(std::move(shown));
  };
  const auto in = [](const std::vector<SynonymUse>& uses, const SynonymUse& use) {
    return std::find(uses.begin(), uses.end(), use) != uses.end();
  };
  const auto same_group = [](const std::vector<SynonymUse>& uses, std::size_t group) {
    return std::find_if(uses.begin(), uses.end(),
                        [group](const SynonymUse& u) { return u.group == group; });
  };
  for (const SynonymUse& use : a.synonym.uses) {
    if (in(b.synonym.uses, use)) continue;
    const SynonymGroup& group = synonyms.group(use.group);
    const auto other = same_group(b.synonym.uses, use.group);
    add((other != b.synonym.uses.end() ? group.wordings[other->wording] : group.name()) + " = " +
        group.wordings[use.wording]);
  }
  for (const SynonymUse& use : b.synonym.uses) {
    if (in(a.synonym.uses, use) || same_group(a.synonym.uses, use.group) != a.synonym.uses.end()) {
      continue;
    }
    const SynonymGroup& group = synonyms.group(use.group);
    add(group.name() + " = " + group.wordings[use.wording]);
  }
  return out;
}

// Why `label` is taken for `name`: "same words", or the abbreviations, synonyms, extra
// words and spellings that lie between them, "; " between the kinds.
std::string reason(const Variant& label, const Variant& name, const SynonymTable& synonyms) {
  if (label.same_words == name.same_words) return "same words";
  std::vector<std::string> parts;
  std::vector<std::string> abbreviations;
  abbreviations_used(label, name, abbreviations);
  abbreviations_used(name, label, abbreviations);
  if (!abbreviations.empty()) parts.push_back("abbreviation: " + separated(abbreviations, ", "));
  const std::vector<std::string> synonym_pairs = synonyms_used(label, name, synonyms);
  if (!synonym_pairs.empty()) parts.push_back("synonym: " + separated(synonym_pairs, ", "));
  const std::vector<std::string> only_label = minus(label.synonym.meanings, name.synonym.meanings);
  const std::vector<std::string> only_name = minus(name.synonym.meanings, label.synonym.meanings);
  if (only_label.empty() != only_name.empty()) {
    const Variant& longer = only_label.empty() ? name : label;
    std::vector<std::string> extra;
    for (const std::string& m : only_label.empty() ? only_name : only_label) {
      extra.push_back(as_written(longer, m));
    }
    parts.push_back((extra.size() == 1 ? "extra word: " : "extra words: ") +
                    separated(extra, ", "));
  } else if (!only_label.empty()) {
    const std::size_t apart =
        edit_distance(code_points(sorted_words(only_label)), code_points(sorted_words(only_name)));
    parts.push_back("spelling distance " + std::to_string(apart));
  }
  return parts.empty() ? "same words" : separated(parts, "; ");
}

// ---- Naming a cluster ----

std::size_t code_point_count(std::string_view text) {
  return code_points(text).size();
}

// The label with the most files; on a tie the longer wording, then the earlier label.
std::size_t most_files(const std::vector<std::size_t>& members,
                       const std::vector<LabelRecord*>& labels) {
  std::size_t best = members.front();
  for (const std::size_t m : members) {
    const LabelRecord& a = *labels[m];
    const LabelRecord& b = *labels[best];
    if (a.num_files != b.num_files) {
      if (a.num_files > b.num_files) best = m;
    } else if (code_point_count(a.label) > code_point_count(b.label)) {
      best = m;
    }
  }
  return best;
}

struct ClusterName {
  std::string name;
  std::optional<std::size_t> label;         // the member that holds the name, if one does
  std::optional<std::size_t> carried_from;  // the member whose canonical the name is
};

// The name of a cluster of two labels or more, or none when its labels carry two names.
std::optional<ClusterName> name_of(const std::vector<std::size_t>& members,
                                   const std::vector<LabelRecord*>& labels,
                                   const std::vector<Variant>& variants,
                                   const SynonymTable& synonyms,
                                   const std::set<std::string, std::less<>>& sheet_labels) {
  std::optional<ClusterName> carried;
  for (const std::size_t m : members) {
    const std::string_view typed = text::trim(labels[m]->canonical);
    // A label named as itself is kept apart by the user: it names no other label.
    if (typed.empty() || typed == labels[m]->label) continue;
    if (carried && carried->name != typed) return std::nullopt;
    if (!carried) carried = ClusterName{std::string(typed), std::nullopt, m};
  }
  if (carried) return carried;
  const auto is_member_label = [&](std::string_view name) -> std::optional<std::size_t> {
    for (const std::size_t m : members) {
      if (labels[m]->label == name) return m;
    }
    return std::nullopt;
  };
  std::optional<std::size_t> named_by;  // the member with the most files that a group names
  for (const std::size_t m : members) {
    if (!variants[m].synonym.whole) continue;
    if (!named_by || labels[m]->num_files > labels[*named_by]->num_files) named_by = m;
  }
  if (named_by) {
    const std::string& name = synonyms.group(*variants[*named_by].synonym.whole).name();
    const std::optional<std::size_t> holder = is_member_label(name);
    // A name that another label of the sheet has would merge that label's values too.
    if (holder || !sheet_labels.contains(name)) return ClusterName{name, holder, std::nullopt};
  }
  const std::size_t best = most_files(members, labels);
  return ClusterName{labels[best]->label, best, std::nullopt};
}

}  // namespace

SuggestionCounts& SuggestionCounts::operator+=(const SuggestionCounts& more) {
  labels += more.labels;
  clusters += more.clusters;
  spelling_cut_short = spelling_cut_short || more.spelling_cut_short;
  return *this;
}

SuggestionCounts suggest_names(const std::vector<LabelRecord*>& labels,
                               const SharedRows& with_values, const SynonymTable& synonyms,
                               const SuggestionLimits& limits) {
  SuggestionCounts counts;
  std::vector<Variant> variants;
  variants.reserve(labels.size());
  std::set<std::string, std::less<>> sheet_labels;
  for (const LabelRecord* r : labels) {
    variants.push_back(analyse(r->label, synonyms, limits));
    sheet_labels.insert(r->label);
  }
  Clusters clusters(with_values.sets_of_labels(labels.size()), variants);
  join_same(variants, clusters, [](const Variant& v) { return v.same_words; });
  join_same(variants, clusters, [](const Variant& v) { return v.written_out; });
  join_same(variants, clusters, [](const Variant& v) { return v.with_synonyms; });
  join_one_word_more(variants, clusters);
  counts.spelling_cut_short =
      !join_near_spellings(variants, clusters, limits.most_spelling_comparisons);

  std::map<std::size_t, std::vector<std::size_t>> members;  // by root, in label order
  for (std::size_t i = 0; i < labels.size(); ++i) members[clusters.root(i)].push_back(i);
  for (const auto& [root, cluster] : members) {
    if (cluster.size() < 2) continue;
    const std::optional<ClusterName> name =
        name_of(cluster, labels, variants, synonyms, sheet_labels);
    if (!name) continue;
    // What each label's reason is told against: the label that carries the name over, the
    // label that is the name, or else the name's own words.
    std::optional<Variant> name_words;
    const std::optional<std::size_t> against =
        name->carried_from ? name->carried_from : name->label;
    const Variant& reference =
        against ? variants[*against] : name_words.emplace(analyse(name->name, synonyms, limits));
    const std::string carried =
        name->carried_from ? "; name carried over from " + in_quotes(labels[*against]->label) : "";
    std::size_t suggested = 0;
    for (const std::size_t m : cluster) {
      LabelRecord& r = *labels[m];
      if (!text::trim(r.canonical).empty() || r.label == name->name) continue;
      r.canonical = name->name;
      r.suggested_by = reason(variants[m], reference, synonyms) + carried;
      ++suggested;
    }
    counts.labels += suggested;
    counts.clusters += suggested > 0 ? 1 : 0;
  }
  return counts;
}

}  // namespace quillmere::pipeline::detail
