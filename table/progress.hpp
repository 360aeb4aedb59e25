// Telling the caller of a long step how far it has come, and letting the caller stop it.
#pragma once

#include <cstddef>
#include <functional>

namespace quillmere::table {

/// Told how many of a step's `total` units (reports of a batch, sheets of a workbook) are
/// `done`: once with 0 before the first unit, then after each. A 3,000-report batch takes
/// about 20 seconds and a 500,000-row master over a minute, so a caller that shows nothing
/// in between looks hung. A failure it throws stops the step between two units and
/// propagates, leaving what the step writes as it was.
using Progress = std::function<void(std::size_t done, std::size_t total)>;

}  // namespace quillmere::table
