// The namespaces and relationship kinds of Office Open XML that the readers compare against,
// each spelt once. Strict Open XML gives each vocabulary a namespace of its own; a reader
// accepts both where real writers use both.
#pragma once

#include <string_view>

namespace quillmere::table::ooxml {

/// The elements of a relationships part (_rels/*.rels).
inline constexpr std::string_view PACKAGE_RELATIONSHIPS_NS =
    "http://schemas.openxmlformats.org/package/2006/relationships";

/// Relationship attributes (r:id) and, followed by "/" and a kind, relationship types.
inline constexpr std::string_view RELATIONSHIPS_NS =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view RELATIONSHIPS_STRICT_NS =
    "http://purl.oclc.org/ooxml/officeDocument/relationships";

/// SpreadsheetML: the workbook, its sheets, shared strings and styles.
inline constexpr std::string_view SPREADSHEET_NS =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view SPREADSHEET_STRICT_NS =
    "http://purl.oclc.org/ooxml/spreadsheetml/main";

/// WordprocessingML: the main document and its styles.
inline constexpr std::string_view WORD_NS =
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view WORD_STRICT_NS =
    "http://purl.oclc.org/ooxml/wordprocessingml/main";
/// The Word 2010 additions (w14), where checkbox content controls live.
inline constexpr std::string_view WORD_2010_NS =
    "http://schemas.microsoft.com/office/word/2010/wordml";

/// Relationship kinds: the last segment of a relationship type, after RELATIONSHIPS_NS or
/// RELATIONSHIPS_STRICT_NS and "/".
inline constexpr std::string_view OFFICE_DOCUMENT = "officeDocument";
inline constexpr std::string_view STYLES = "styles";
inline constexpr std::string_view SHARED_STRINGS = "sharedStrings";
inline constexpr std::string_view WORKSHEET = "worksheet";

}  // namespace quillmere::table::ooxml
