// A step of an export: a master's sheet with this run's rows added.
#pragma once

#include "table/records.hpp"

namespace quillmere::pipeline::detail {

/// The master's rows, then the run's; the master's columns, then the run's new ones.
table::SheetTable append_table(table::SheetTable master, const table::SheetTable& run);

}  // namespace quillmere::pipeline::detail
