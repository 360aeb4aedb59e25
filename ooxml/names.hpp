// The namespaces and relationship kinds of Office Open XML that the readers compare against,
// each spelt once. Strict Open XML gives a vocabulary a namespace of its own; the readers
// accept both where real writers use both.
#pragma once

#include <string_view>

namespace quillmere::ooxml {

/// A vocabulary's namespace in transitional Open XML and, where it has one, in strict.
struct Namespace {
  std::string_view transitional;
  std::string_view strict = {};

  /// True when `uri` is either of them.
  constexpr bool is(std::string_view uri) const {
    return uri == transitional || (!strict.empty() && uri == strict);
  }
};

/// The elements of a relationships part (_rels/*.rels).
inline constexpr Namespace PACKAGE_RELATIONSHIPS{
    "http://schemas.openxmlformats.org/package/2006/relationships"};
/// Relationship attributes (r:id) and, followed by "/" and a kind, relationship types.
inline constexpr Namespace RELATIONSHIPS{
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "http://purl.oclc.org/ooxml/officeDocument/relationships"};
/// SpreadsheetML: the workbook, its sheets, shared strings and styles.
inline constexpr Namespace SPREADSHEET{"http://schemas.openxmlformats.org/spreadsheetml/2006/main",
                                       "http://purl.oclc.org/ooxml/spreadsheetml/main"};
/// WordprocessingML: the main document and its styles.
inline constexpr Namespace WORD{"http://schemas.openxmlformats.org/wordprocessingml/2006/main",
                                "http://purl.oclc.org/ooxml/wordprocessingml/main"};
/// The Word 2010 additions (w14), where checkbox content controls live.
inline constexpr Namespace WORD_2010{"http://schemas.microsoft.com/office/word/2010/wordml"};

/// Relationship kinds: the last segment of a relationship type, after a RELATIONSHIPS
/// namespace and "/".
inline constexpr std::string_view OFFICE_DOCUMENT = "officeDocument";
inline constexpr std::string_view STYLES = "styles";
inline constexpr std::string_view SHARED_STRINGS = "sharedStrings";
inline constexpr std::string_view WORKSHEET = "worksheet";

}  // namespace quillmere::ooxml
