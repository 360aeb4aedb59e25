// The small parts of a workbook package: content types, relationships, the workbook, its
// styles and its document properties.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "table/detail/xlsx_parts.hpp"
#include "text/failure.hpp"

namespace quillmere::table::detail {

namespace {

// Readers compare namespace names character for character, so these strings have to stay exactly
// as the package format spells them.
constexpr std::string_view CONTENT_TYPES_NS =
    "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr std::string_view RELATIONSHIPS_NS =
    "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view OFFICE_RELATIONSHIPS =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// Ends in a dot, so that a suffix such as "worksheet+xml" completes the content type.
constexpr std::string_view SPREADSHEET_CONTENT =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.";
// The most characters a sheet name holds, and those it may not hold.
constexpr std::size_t SHEET_NAME_MAX_CHARACTERS = 31;
constexpr std::string_view SHEET_NAME_REFUSED = "[]:*?/\\";

// Lets the XML below be written as one chain. Text goes in unescaped, so sheet names, which come
// from the caller, pass through append_xml_escaped instead.
std::string& operator<<(std::string& out, std::string_view s) {
  return out.append(s);
}
std::string& operator<<(std::string& out, std::size_t n) {
  return out.append(std::to_string(n));
}

// The number becomes "rId" plus its digits, the form by which workbook_xml refers to its sheets.
// Neither `type` nor `target` is escaped, so both must already be fit for an attribute.
void relationship(std::string& out, std::size_t id, std::string_view type,
                  std::string_view target) {
  out << "<Relationship Id=\"rId" << id << "\" Type=\"" << type << "\" Target=\"" << target
      << "\"/>";
}

// Changes only the ASCII capitals. The bytes of longer UTF-8 sequences stay intact and the length
// never changes, but "É" and "é" remain different.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Lower-casing keeps the length, so unequal sizes settle the answer before either name is copied.
bool same_name_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower_ascii(std::string(a)) == lower_ascii(std::string(b));
}

// The sheet parts' folder below the workbook part's, "xl/", and their names' start there.
constexpr std::string_view WORKBOOK_FOLDER = "xl/";
constexpr std::string_view SHEET_PART_STEM = "worksheets/sheet";

}  // namespace

// The path is relative to the workbook part's folder, as the targets in workbook_relationships_xml
// must be: 3 gives "worksheets/sheet3.xml".
std::string sheet_part_in_workbook(std::size_t number) {
  return std::string(SHEET_PART_STEM) + std::to_string(number) + ".xml";
}

// The path from the package root, without a leading slash: 3 gives "xl/worksheets/sheet3.xml".
std::string sheet_part_name(std::size_t number) {
  return std::string(WORKBOOK_FOLDER) + sheet_part_in_workbook(number);
}

// Takes apart what sheet_part_name builds. `number` is written only when the folder, the stem and
// the extension all match; otherwise it keeps its old value.
bool is_sheet_part_name(std::string_view name, std::size_t& number) {
  if (!name.starts_with(WORKBOOK_FOLDER)) return false;
  name.remove_prefix(WORKBOOK_FOLDER.size());
  if (!name.starts_with(SHEET_PART_STEM) || !name.ends_with(".xml")) return false;
  // The conversion stops at the dot, so "12.xml" gives 12. The temporary string supplies the
  // terminating null that a string_view does not promise.
  number = std::strtoul(std::string(name.substr(SHEET_PART_STEM.size())).c_str(), nullptr, 10);
  return true;
}

// Counts the bytes that are not of the form 10xxxxxx, since those only continue a character. The
// three bytes E2 82 AC of "€" thus count as one.
std::size_t code_points(std::string_view utf8) {
  return static_cast<std::size_t>(std::ranges::count_if(
      utf8, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// One pass over the input means that the ampersand of an entity just written is never escaped
// again: "A<B&C" becomes "A&lt;B&amp;C".
void append_xml_escaped(std::string& out, std::string_view text, bool attribute) {
  for (const char c : text) {
    switch (c) {
      case '&':
        out << "&amp;";
        break;
      case '<':
        out << "&lt;";
        break;
      case '>':
        out << "&gt;";
        break;
      case '"':
        // A double quote would end an attribute value, but it is ordinary text between tags, where
        // it falls through and is copied as it is.
        if (attribute) {
          out << "&quot;";
          break;
        }
        [[fallthrough]];
      default:
        out += c;
    }
  }
}

// A name with any other character, a space or a non-ASCII byte included, is put in apostrophes and
// its own apostrophes are doubled, so that a formula can tell them from the closing one: Bob's
// becomes 'Bob''s'.
std::string quoted_sheet_name(std::string_view name) {
  const bool plain = std::ranges::all_of(name, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.';
  });
  if (plain) return std::string(name);
  std::string quoted = "'";
  for (const char c : name) {
    quoted += c;
    if (c == '\'') quoted += c;
  }
  return quoted += '\'';
}

// Throws at the first refused name; `target_text` serves only the message. Each name is compared
// with those before it, so for "Boilers" followed by "BOILERS" the second is the one reported.
void check_sheet_names(const std::vector<NamedSheet>& sheets, const std::string& target_text) {
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string& name = sheets[i].name;
    const bool refused = code_points(name) > SHEET_NAME_MAX_CHARACTERS ||
                         name.find_first_of(SHEET_NAME_REFUSED) != std::string::npos ||
                         name.starts_with('\'') || name.ends_with('\'') ||
                         std::any_of(sheets.begin(), sheets.begin() + i, [&](const auto& s) {
                           return same_name_ignoring_case(s.name, name);
                         });
    if (refused) {
      throw Failure(FailureKind::WorkbookWriteError,
                    "cannot add sheet '" + name + "' to '" + target_text + "'");
    }
  }
}

std::string content_types_xml(std::size_t sheets, bool data_item) {
  std::string out(XML_DECLARATION);
  out << "<Types xmlns=\"" << CONTENT_TYPES_NS << "\">"
      << "<Default Extension=\"rels\" "
         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      << "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  const auto part = [&](std::string_view name, std::string_view type) {
    out << "<Override PartName=\"" << name << "\" ContentType=\"" << type << "\"/>";
  };
  part("/docProps/app.xml",
       "application/vnd.openxmlformats-officedocument.extended-properties+xml");
  part("/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
  // The data item itself is XML of the default type; its properties part has a type of its own.
  if (data_item) {
    part(std::string(1, '/').append(DATA_ITEM_PROPS_PART),
         "application/vnd.openxmlformats-officedocument.customXmlProperties+xml");
  }
  part("/xl/styles.xml", std::string(SPREADSHEET_CONTENT) + "styles+xml");
  part("/xl/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml");
  part("/xl/workbook.xml", std::string(SPREADSHEET_CONTENT) + "sheet.main+xml");
  for (std::size_t i = 1; i <= sheets; ++i) {
    part(std::string(1, '/').append(sheet_part_name(i)),
         std::string(SPREADSHEET_CONTENT) + "worksheet+xml");
  }
  return out << "</Types>";
}

std::string package_relationships_xml() {
  std::string out(XML_DECLARATION);
  out << "<Relationships xmlns=\"" << RELATIONSHIPS_NS << "\">";
  relationship(out, 1, std::string(OFFICE_RELATIONSHIPS) + "/officeDocument", "xl/workbook.xml");
  // The core properties type belongs to the package namespace, while its two neighbours belong to
  // the office document one.
  relationship(out, 2, std::string(RELATIONSHIPS_NS) + "/metadata/core-properties",
               "docProps/core.xml");
  relationship(out, 3, std::string(OFFICE_RELATIONSHIPS) + "/extended-properties",
               "docProps/app.xml");
  return out << "</Relationships>";
}

std::string workbook_relationships_xml(std::size_t sheets, bool data_item) {
  std::string out(XML_DECLARATION);
  out << "<Relationships xmlns=\"" << RELATIONSHIPS_NS << "\">";
  const std::string type = std::string(OFFICE_RELATIONSHIPS) + "/";
  for (std::size_t i = 1; i <= sheets; ++i) {
    relationship(out, i, type + "worksheet", sheet_part_in_workbook(i));
  }
  relationship(out, sheets + 1, type + "theme", "theme/theme1.xml");
  relationship(out, sheets + 2, type + "styles", "styles.xml");
  if (data_item) {
    relationship(out, sheets + 3, type + "customXml", "../" + std::string(DATA_ITEM_PART));
  }
  return out << "</Relationships>";
}

std::string data_item_props_xml(std::string_view schema) {
  std::string out(XML_DECLARATION);
  out << "<ds:datastoreItem ds:itemID=\"" << DATA_ITEM_ID << "\" "
      << "xmlns:ds=\"http://schemas.openxmlformats.org/officeDocument/2006/customXml\">"
      << "<ds:schemaRefs><ds:schemaRef ds:uri=\"";
  append_xml_escaped(out, schema, true);
  return out << "\"/></ds:schemaRefs></ds:datastoreItem>";
}

std::string data_item_relationships_xml() {
  std::string out(XML_DECLARATION);
  out << "<Relationships xmlns=\"" << RELATIONSHIPS_NS << "\">";
  relationship(out, 1, std::string(OFFICE_RELATIONSHIPS) + "/customXmlProps",
               DATA_ITEM_PROPS_PART.substr(DATA_ITEM_PROPS_PART.rfind('/') + 1));
  return out << "</Relationships>";
}

std::string workbook_xml(const std::vector<NamedSheet>& sheets) {
  std::string out(XML_DECLARATION);
  out << "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\""
      << OFFICE_RELATIONSHIPS << "\">"
      << "<fileVersion appName=\"xl\" lastEdited=\"4\" lowestEdited=\"4\" rupBuild=\"4505\"/>"
      << "<workbookPr defaultThemeVersion=\"124226\"/>"
      << "<bookViews><workbookView xWindow=\"240\" yWindow=\"15\" windowWidth=\"16095\" "
         "windowHeight=\"9660\"/></bookViews><sheets>";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    out << "<sheet name=\"";
    append_xml_escaped(out, sheets[i].name, true);
    out << "\" sheetId=\"" << i + 1 << "\" r:id=\"rId" << i + 1 << "\"/>";
  }
  out << "</sheets>";

  // Each autofilter is a hidden name of its sheet, in the order of the names' lower-case
  // formula text, the order in which spreadsheet applications keep them.
  struct Filter {
    std::string order;
    std::size_t sheet;
    std::string formula;
  };
  std::vector<Filter> filters;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string range =
        autofilter_range(sheets[i].columns().size(), sheets[i].row_count(), true);
    if (range.empty()) continue;
    const std::string quoted = quoted_sheet_name(sheets[i].name);
    filters.push_back({lower_ascii(quoted + "!_FilterDatabase"), i, quoted + "!" + range});
  }
  std::ranges::sort(filters, {}, &Filter::order);
  if (!filters.empty()) {
    out << "<definedNames>";
    for (const Filter& filter : filters) {
      out << "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"" << filter.sheet
          << "\" hidden=\"1\">";
      append_xml_escaped(out, filter.formula, false);
      out << "</definedName>";
    }
    out << "</definedNames>";
  }
  return out << "<calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/></workbook>";
}

// Cell formats are referred to by position: 0 is the plain one and 1, present only if `bold_used`,
// the bold one. A sheet may use format 1 only when this was called with true.
std::string styles_xml(bool bold_used) {
  // The part that both fonts share, closing tag included; the bold font differs only by the
  // element written before it.
  constexpr std::string_view FONT_REST =
      R"(<sz val="11"/><color theme="1"/><name val="Calibri"/><family val="2"/>)"
      R"(<scheme val="minor"/></font>)";
  std::string out(XML_DECLARATION);
  out << R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      << "<fonts count=\"" << std::size_t{bold_used ? 2U : 1U} << "\"><font>" << FONT_REST;
  if (bold_used) out << "<font><b/>" << FONT_REST;
  // Spreadsheet applications reserve the first two fills for these patterns, so both are written
  // although the cell formats use only fill 0.
  out << R"(</fonts><fills count="2"><fill><patternFill patternType="none"/></fill><fill>)"
      << R"(<patternFill patternType="gray125"/></fill></fills><borders count="1"><border>)"
      << R"(<left/><right/><top/><bottom/><diagonal/></border></borders><cellStyleXfs count="1">)"
      << R"(<xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
      << "<cellXfs count=\"" << std::size_t{bold_used ? 2U : 1U} << "\">"
      << R"(<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)";
  // Font 1 is the bold font added above under the same condition. The font, the format and both
  // counts have to change together.
  if (bold_used)
    out << R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/>)";
  return out
         << R"(</cellXfs><cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/>)"
         << R"(</cellStyles><dxfs count="0"/><tableStyles count="0" )"
         << R"(defaultTableStyle="TableStyleMedium9" defaultPivotStyle="PivotStyleLight16"/>)"
         << "</styleSheet>";
}

// The time comes from the caller, so equal arguments give equal text. It is written in UTC, which
// the final Z states, and serves as both the creation and the modification time.
std::string core_xml(std::chrono::system_clock::time_point now) {
  namespace chrono = std::chrono;
  // Rounding down, not toward zero, keeps the time of day below from being negative even for a
  // moment before 1970.
  const auto day = chrono::floor<chrono::days>(now);
  const chrono::year_month_day date(day);
  // Fractions of a second are dropped: 14:30:05.9 is written as 14:30:05.
  const chrono::hh_mm_ss time(chrono::floor<chrono::seconds>(now - day));
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  std::string out(XML_DECLARATION);
  out << "<cp:coreProperties "
         "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:dcterms=\"http://purl.org/dc/terms/\" "
         "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
      << "<dc:creator></dc:creator><cp:lastModifiedBy></cp:lastModifiedBy>"
      << "<dcterms:created xsi:type=\"dcterms:W3CDTF\">" << stamp << "</dcterms:created>"
      << "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">" << stamp << "</dcterms:modified>"
      << "</cp:coreProperties>";
  return out;
}

// The sheet count appears twice, as the number of worksheets and as the size of the title list.
// The latter must equal the number of entries the loop writes.
std::string app_xml(const std::vector<NamedSheet>& sheets) {
  std::string out(XML_DECLARATION);
  out << "<Properties "
         "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
         "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
      << "<Application>Microsoft Excel</Application><DocSecurity>0</DocSecurity>"
      << "<ScaleCrop>false</ScaleCrop><HeadingPairs><vt:vector size=\"2\" baseType=\"variant\">"
      << "<vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant><vt:variant><vt:i4>"
      << sheets.size() << "</vt:i4></vt:variant></vt:vector></HeadingPairs><TitlesOfParts>"
      << "<vt:vector size=\"" << sheets.size() << "\" baseType=\"lpstr\">";
  for (const NamedSheet& sheet : sheets) {
    out << "<vt:lpstr>";
    // Titles are element text, so double quotes stay as they are, unlike in the name attribute
    // that workbook_xml writes.
    append_xml_escaped(out, sheet.name, false);
    out << "</vt:lpstr>";
  }
  return out << "</vt:vector></TitlesOfParts><Company></Company>"
             << "<LinksUpToDate>false</LinksUpToDate><SharedDoc>false</SharedDoc>"
             << "<HyperlinksChanged>false</HyperlinksChanged><AppVersion>12.0000</AppVersion>"
             << "</Properties>";
}

}  // namespace quillmere::table::detail
