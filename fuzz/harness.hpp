// What the fuzz targets share.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace quillmere::fuzz {

/// Ends the run, as a finding, when a promise of the code under test does not hold for the
/// input: `check(row.size() == columns.size(), "every row has one cell per column")`.
inline void check(bool holds, const char* promise) {
  if (holds) return;
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

}  // namespace quillmere::fuzz
