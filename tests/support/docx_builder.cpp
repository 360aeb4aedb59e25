#include "tests/support/docx_builder.hpp"

#include <zip.h>

#include <fstream>
#include <random>
#include <stdexcept>

namespace quillmere::test {

namespace fs = std::filesystem;

// The pieces join into one attribute list, so each but the last ends in a blank. mc:Ignorable
// names the prefix w14, which therefore has to be declared along with it.
const std::string_view W_NAMESPACES =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" )"
    R"(mc:Ignorable="w14")";

// Style elements without their w:styles root, which docx_files adds. Sizes are in half-points and
// spacing in twentieths of a point, so "heading 2" is 14 pt with 12 pt before it.
const std::string_view DEFAULT_STYLES =
    R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Heading2"><w:name w:val="heading 2"/><w:basedOn w:val="Normal"/><w:pPr><w:spacing w:before="240"/></w:pPr><w:rPr><w:b/><w:sz w:val="28"/></w:rPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Heading3"><w:name w:val="heading 3"/><w:basedOn w:val="Normal"/><w:pPr><w:spacing w:before="200"/></w:pPr><w:rPr><w:b/><w:sz w:val="24"/></w:rPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Title"><w:name w:val="Title"/><w:rPr><w:b/><w:sz w:val="36"/></w:rPr></w:style>)"
    R"(<w:style w:type="character" w:styleId="Strong"><w:name w:val="Strong"/></w:style>)";

// Two random numbers in the name keep test processes that run at the same time out of each other's
// folders.
TempDir::TempDir() {
  std::random_device device;
  path_ = fs::temp_directory_path() /
          ("quillmere-test-" + std::to_string(device()) + "-" + std::to_string(device()));
  fs::create_directories(path_);
}

// The overload with an error code is used because an exception leaving a destructor would end the
// program. If removal fails, the folder stays behind.
TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

fs::path write_zip(const fs::path& where, const std::vector<PackageFile>& files) {
  int error = 0;
  // libzip takes file names in UTF-8 on every host (path::c_str() is UTF-16 on Windows).
  const std::u8string utf8_name = where.u8string();
  // ZIP_TRUNCATE discards what an existing file held, so the archive contains just the given
  // entries.
  zip_t* za =
      zip_open(reinterpret_cast<const char*>(utf8_name.c_str()), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (za == nullptr) throw std::runtime_error("cannot create " + where.string());
  for (const auto& f : files) {
    // With a last argument of 0, libzip neither copies nor frees the buffer. It reads the contents
    // in zip_close, so `files` must stay unchanged until then.
    zip_source_t* src = zip_source_buffer(za, f.content.data(), f.content.size(), 0);
    // Once added, the source belongs to the archive; if adding fails, it is still ours to free. A
    // name that is already present is refused, so repeated names are made with rewrite_zip_entry.
    const zip_int64_t index = src ? zip_file_add(za, f.name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      zip_source_free(src);
      zip_discard(za);
      throw std::runtime_error("cannot add " + f.name);
    }
    // 2024-01-01: fixed, so that the same fixture gives the same bytes.
    zip_file_set_mtime(za, static_cast<zip_uint64_t>(index), 1704067200, 0);
  }
  // The data is written here, not when entries are added. After a failure the archive is still
  // open, so its error text is copied before zip_discard releases it.
  if (zip_close(za) != 0) {
    const std::string why = zip_strerror(za);
    zip_discard(za);
    throw std::runtime_error("cannot write " + where.string() + ": " + why);
  }
  return where;
}

namespace {

// Reads `width` bytes, at most 4, with the lowest first: the bytes 34 12 give 0x1234. The cast to
// unsigned char keeps bytes from 0x80 up from being sign-extended into the higher bits.
std::uint32_t read_le(const std::string& bytes, std::size_t at, int width) {
  if (at + width > bytes.size()) throw std::runtime_error("ZIP header past the end");
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

// Writes four bytes, lowest first: 10 becomes 0A 00 00 00. It checks no bounds, so the caller must
// pass an offset with four bytes behind it.
void write_le32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> zip_entries(const fs::path& package) {
  int error = 0;
  const std::u8string utf8_name = package.u8string();
  zip_t* za = zip_open(reinterpret_cast<const char*>(utf8_name.c_str()), ZIP_RDONLY | ZIP_CHECKCONS,
                       &error);
  if (za == nullptr) return {{"<not a zip>", ""}};
  std::vector<std::pair<std::string, std::string>> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    std::string bytes;
    char buf[4096];
    zip_int64_t n = 0;
    while (f != nullptr && (n = zip_fread(f, buf, sizeof buf)) > 0) {
      bytes.append(buf, static_cast<std::size_t>(n));
    }
    if (f == nullptr || n < 0 || zip_fclose(f) != 0) {
      out = {{"<damaged>", zip_get_name(za, static_cast<zip_uint64_t>(i), 0)}};
      break;
    }
    out.emplace_back(zip_get_name(za, static_cast<zip_uint64_t>(i), 0), std::move(bytes));
  }
  zip_discard(za);
  return out;
}

// `zip` is taken by value, and this copy is edited and returned. The function walks the central
// directory from its start and follows the matching entry's offset to its local header, so that
// both headers are changed alike.
std::string rewrite_zip_entry(std::string zip, std::string_view name, const EntryHeaders& change) {
  // The archive stores absolute offsets. A name of another length would shift the bytes after it
  // and make those offsets wrong.
  if (change.name && change.name->size() != name.size()) {
    throw std::runtime_error("a new entry name must be as long as the old one");
  }
  // The end of central directory record closes the archive (write_zip writes no comment).
  constexpr std::size_t END_RECORD = 22;
  // The size is tested first, because the subtraction would wrap around for a shorter string.
  if (zip.size() < END_RECORD || read_le(zip, zip.size() - END_RECORD, 4) != 0x06054b50) {
    throw std::runtime_error("no end of central directory record");
  }
  const std::size_t end = zip.size() - END_RECORD;
  // The end record holds the number of entries at offset 10 and the start of the central directory
  // at offset 16.
  const std::uint32_t entries = read_le(zip, end + 10, 2);
  std::size_t at = read_le(zip, end + 16, 4);
  bool found = false;
  for (std::uint32_t i = 0; i < entries; ++i) {
    // The signature is checked at every step, so a wrong offset or length ends in an error and not
    // in an edit at the wrong place.
    if (read_le(zip, at, 4) != 0x02014b50) throw std::runtime_error("bad central header");
    const std::size_t name_length = read_le(zip, at + 28, 2);
    const std::size_t extra_length = read_le(zip, at + 30, 2);
    const std::size_t comment_length = read_le(zip, at + 32, 2);
    const std::size_t local = read_le(zip, at + 42, 4);
    // The first entry of that name is changed; a later one with the same name stays as it is.
    if (!found && std::string_view(zip).substr(at + 46, name_length) == name) {
      found = true;
      if (read_le(zip, local, 4) != 0x04034b50) throw std::runtime_error("bad local header");
      // The inflated size stands at offset 24 of the central header and at 22 of the local one.
      // The compressed size and the data are left alone.
      if (change.declared_size) {
        write_le32(zip, at + 24, *change.declared_size);
        write_le32(zip, local + 22, *change.declared_size);
      }
      if (change.name) {
        // The name follows the fixed part of its header, 46 bytes in the central one and 30 in the
        // local one. As the length is unchanged, `name_length` still holds for the step to the
        // next header.
        zip.replace(at + 46, name_length, *change.name);
        zip.replace(local + 30, name_length, *change.name);
      }
    }
    // A central header is 46 bytes plus three variable fields. For "word/document.xml", 17 bytes,
    // with no extra field or comment, the next one starts 63 bytes on.
    at += 46 + name_length + extra_length + comment_length;
  }
  // An unknown name is an error, so that a test cannot go on with an archive that was never
  // changed.
  if (!found) throw std::runtime_error("no entry " + std::string(name));
  return zip;
}

std::vector<PackageFile> docx_files(std::string_view body_xml, std::string_view styles_xml) {
  // One flag governs the content type, the relationship and the part itself, so the package never
  // points to a styles part it lacks.
  const bool with_styles = !styles_xml.empty();
  std::vector<PackageFile> files;
  files.push_back(
      {"[Content_Types].xml",
       std::string(
           R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
           R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
           R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
           R"(<Default Extension="xml" ContentType="application/xml"/>)"
           R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)") +
           (with_styles
                ? R"(<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)"
                : "") +
           "</Types>"});
  files.push_back(
      {"_rels/.rels",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
       R"(</Relationships>)"});
  // Targets here are relative to the folder word, hence "styles.xml" without a path. Without
  // styles the file is still written, with no relationship in it.
  files.push_back(
      {"word/_rels/document.xml.rels",
       std::string(
           R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
           R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)") +
           (with_styles
                ? R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
                : "") +
           "</Relationships>"});
  // The section properties follow the body because they must be its last element. The page is A4
  // in twentieths of a point: 11906 / 20 is about 595 pt, or 210 mm.
  files.push_back(
      {"word/document.xml",
       std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") + "<w:document " +
           std::string(W_NAMESPACES) + "><w:body>" + std::string(body_xml) +
           R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr></w:body></w:document>)"});
  if (with_styles) {
    files.push_back({"word/styles.xml",
                     std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") +
                         "<w:styles " + std::string(W_NAMESPACES) + ">" + std::string(styles_xml) +
                         "</w:styles>"});
  }
  return files;
}

fs::path make_docx(const fs::path& where, std::string_view body_xml, std::string_view styles_xml) {
  return write_zip(where, docx_files(body_xml, styles_xml));
}

std::string read_file(const fs::path& path) {
  // Binary mode, since text mode on Windows would change line ends and spoil an archive.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path write_file(const fs::path& where, std::string_view bytes) {
  std::ofstream out(where, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // This also catches a file that could not be opened, because writing to such a stream sets its
  // error state.
  if (!out) throw std::runtime_error("cannot write " + where.string());
  return where;
}

// A single pass, so the ampersands it adds are not escaped again: "a<b&" gives "a&lt;b&amp;".
// Double quotes are replaced too, which lets the result stand in a double-quoted attribute value.
std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

// Runs of `text`, a <w:br/> for each line feed.
std::string runs(std::string_view text) {
  std::string out = "<w:r>";
  std::size_t start = 0;
  for (;;) {
    // Each turn handles one line: "a\n\nb" gives a text, two breaks and a text. An empty line adds
    // no w:t, and a final line feed still leaves its break.
    const std::size_t end = text.find('\n', start);
    const std::string_view piece =
        text.substr(start, end == std::string_view::npos ? end : end - start);
    // xml:space="preserve" keeps blanks at the ends of a piece, such as the one checkbox_para puts
    // before its label.
    if (!piece.empty()) out += R"(<w:t xml:space="preserve">)" + escape(piece) + "</w:t>";
    if (end == std::string_view::npos) break;
    out += "<w:br/>";
    start = end + 1;
  }
  return out + "</w:r>";
}

}  // namespace

// Without text the paragraph has no run at all. The properties come before the run, as the schema
// orders them.
std::string para(std::string_view text, std::string_view style) {
  std::string out = "<w:p>";
  if (!style.empty()) out += R"(<w:pPr><w:pStyle w:val=")" + std::string(style) + R"("/></w:pPr>)";
  if (!text.empty()) out += runs(text);
  return out + "</w:p>";
}

std::string checkbox_para(std::string_view label, bool checked) {
  // The state and the glyph are set from the same flag, so the control's value and the character
  // shown agree.
  const char* state = checked ? "1" : "0";
  const char* glyph = checked ? "\xE2\x98\x92" : "\xE2\x98\x90";  // U+2612, U+2610
  std::string label_text = " ";  // Word puts a blank between the box and its label
  label_text += label;
  // The box's run lies inside the content control and the label's run after it, so the label is
  // not part of the control.
  return std::string("<w:p><w:sdt><w:sdtPr><w:id w:val=\"1\"/><w14:checkbox>") +
         "<w14:checked w14:val=\"" + state + "\"/>" +
         R"(<w14:checkedState w14:val="2612" w14:font="MS Gothic"/>)" +
         R"(<w14:uncheckedState w14:val="2610" w14:font="MS Gothic"/>)" +
         "</w14:checkbox></w:sdtPr><w:sdtContent><w:r>"
         R"(<w:rPr><w:rFonts w:ascii="MS Gothic" w:eastAsia="MS Gothic" w:hAnsi="MS Gothic"/></w:rPr>)" +
         "<w:t>" + glyph + "</w:t></w:r></w:sdtContent></w:sdt>" + runs(label_text) +
         "</w:p>";
}

std::string cell_xml(std::string_view paragraphs_xml, std::string_view props) {
  std::string out =
      "<w:tc><w:tcPr><w:tcW w:w=\"2400\" w:type=\"dxa\"/>" + std::string(props) + "</w:tcPr>";
  // A table cell must hold at least one paragraph, so an empty argument gives an empty one.
  out += paragraphs_xml.empty() ? "<w:p/>" : std::string(paragraphs_xml);
  return out + "</w:tc>";
}

std::string cell(std::string_view text, std::string_view props) {
  return cell_xml(para(text), props);
}

std::string row(const std::vector<std::string>& cells) {
  std::string out = "<w:tr>";
  for (const auto& c : cells) out += c;
  return out + "</w:tr>";
}

std::string text_row(const std::vector<std::string>& texts) {
  std::vector<std::string> cells;
  for (const auto& t : texts) cells.push_back(cell(t));
  return row(cells);
}

// The grid has four columns of 2400, the width cell_xml gives each cell, however many cells the
// rows have.
std::string table(const std::vector<std::string>& rows) {
  std::string out =
      R"(<w:tbl><w:tblPr><w:tblStyle w:val="TableGrid"/><w:tblW w:w="0" w:type="auto"/></w:tblPr>)"
      R"(<w:tblGrid><w:gridCol w:w="2400"/><w:gridCol w:w="2400"/><w:gridCol w:w="2400"/><w:gridCol w:w="2400"/></w:tblGrid>)";
  for (const auto& r : rows) out += r;
  return out + "</w:tbl>";
}

// The control encloses the whole w:tc, so the result goes into row() in place of a cell. The text
// appears as the list item's display text, as its value and in the cell.
std::string dropdown_wrapped_cell(std::string_view text) {
  return R"(<w:sdt><w:sdtPr><w:alias w:val="Field"/><w:id w:val="7"/><w:dropDownList>)"
         R"(<w:listItem w:displayText=")" +
         escape(text) + R"(" w:value=")" + escape(text) +
         R"("/></w:dropDownList></w:sdtPr><w:sdtContent>)" + cell(text) + "</w:sdtContent></w:sdt>";
}

}  // namespace quillmere::test
