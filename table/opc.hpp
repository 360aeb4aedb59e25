// Part names of Office Open XML packages, shared by the document and the workbook readers.
#pragma once

#include <string>
#include <string_view>

namespace quillmere::table {

/// The part name that a relationship `target` of part `source` names: relative to the
/// folder of `source`, or to the package root when it begins with "/"; "." and ".."
/// resolved. `resolve_part_target("word/document.xml", "styles.xml")` is "word/styles.xml".
std::string resolve_part_target(std::string_view source, std::string_view target);

}  // namespace quillmere::table
