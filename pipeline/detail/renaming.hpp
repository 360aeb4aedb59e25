// Renaming one sheet's rows, as map_batch does for each sheet of a batch.
#pragma once

#include <vector>

#include "pipeline/mapping.hpp"
#include "table/records.hpp"

namespace quillmere::pipeline::detail {

/// The rows with their labels renamed by `label_map`. Labels that end up under one name
/// keep the place of the first, and the first non-empty value among them.
std::vector<table::RowRecord> apply_mapping(const std::vector<table::RowRecord>& rows,
                                            const LabelMap& label_map);

}  // namespace quillmere::pipeline::detail
