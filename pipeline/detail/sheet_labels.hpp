// The labels of one sheet of a batch, to find the label that a line of a mapping file means.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace quillmere::pipeline::detail {

/// A set of labels that also knows each label's Windows-1252 misreading.
class SheetLabels {
 public:
  void add(const std::string& label);
  bool contains(const std::string& label) const { return labels_.contains(label); }
  /// The label whose misreading `as_read` is, or null when it is none's.
  const std::string* misread_from(const std::string& as_read) const;

 private:
  std::unordered_set<std::string> labels_;
  std::unordered_map<std::string, std::string> misread_;  // misreading -> label
};

}  // namespace quillmere::pipeline::detail
