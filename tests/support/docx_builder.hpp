// Test fixtures: word-processing packages written from inline XML, so that a test shows the
// document next to its assertions.
//
//     TempDir dir;
//     auto path = make_docx(dir.path() / "r.docx",
//                           para("Boiler 1", "Heading3") +
//                           table({row({cell("Make"), cell("Alder")})}));
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere::test {

/// The namespace declarations of a WordprocessingML main part (w, w14, r, mc).
extern const std::string_view W_NAMESPACES;

/// A styles part with "Normal" (the default paragraph style), "heading 2", "heading 3"
/// (ids Heading2, Heading3), "Title" and a character style "Strong".
extern const std::string_view DEFAULT_STYLES;

/// One file of a package.
struct PackageFile {
  std::string name;
  std::string content;
};

/// A folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// Writes a ZIP archive of `files`, in order, with fixed timestamps (the same bytes every
/// time). Returns `where`.
std::filesystem::path write_zip(const std::filesystem::path& where,
                                const std::vector<PackageFile>& files);

/// Every entry of the package at `package` in order, name and bytes, read with libzip's
/// consistency check (local headers against the central directory) and every CRC checked;
/// {"<not a zip>", ""} or {"<damaged>", the entry's name} in place of the list when that fails.
std::vector<std::pair<std::string, std::string>> zip_entries(const std::filesystem::path& package);

/// What `rewrite_zip_entry` changes in both headers (the local and the central one) of an
/// entry: its name (to one of the same length, e.g. to repeat another entry's name) and the
/// inflated size it declares (to lie about it).
struct EntryHeaders {
  std::optional<std::string> name = std::nullopt;
  std::optional<std::uint32_t> declared_size = std::nullopt;
};

/// `zip`, the bytes of an archive that `write_zip` wrote, with the headers of its entry
/// `name` changed as `change` says; the data stays as it was.
///
///     rewrite_zip_entry(read_file(path), "xl/workbook.xml", {.declared_size = 10});
std::string rewrite_zip_entry(std::string zip, std::string_view name, const EntryHeaders& change);

/// The files of a .docx package whose body is `body_xml`: content types, package and
/// document relationships, word/document.xml and (unless `styles_xml` is empty)
/// word/styles.xml.
std::vector<PackageFile> docx_files(std::string_view body_xml,
                                    std::string_view styles_xml = DEFAULT_STYLES);

/// Writes a .docx package whose body is `body_xml`. Returns `where`.
std::filesystem::path make_docx(const std::filesystem::path& where, std::string_view body_xml,
                                std::string_view styles_xml = DEFAULT_STYLES);

/// The bytes of a file.
std::string read_file(const std::filesystem::path& path);

/// Writes `bytes` to a file. Returns `where`.
std::filesystem::path write_file(const std::filesystem::path& where, std::string_view bytes);

// Snippets of body XML. Text is escaped; `style` is a style id ("" for none).

/// <w:p> with one run of `text` (line feeds become <w:br/>).
std::string para(std::string_view text, std::string_view style = "");
/// A paragraph with a checkbox content control, as word processors write it, before `label`.
std::string checkbox_para(std::string_view label, bool checked);
/// <w:tc> holding one paragraph of `text`; `props` goes into <w:tcPr> (e.g. a gridSpan).
std::string cell(std::string_view text, std::string_view props = "");
/// <w:tc> holding the given paragraphs' XML.
std::string cell_xml(std::string_view paragraphs_xml, std::string_view props = "");
/// <w:tr> of the given cells' XML.
std::string row(const std::vector<std::string>& cells);
/// <w:tbl> with a grid and the given rows' XML.
std::string table(const std::vector<std::string>& rows);
/// A row whose cells are `texts`, one paragraph each.
std::string text_row(const std::vector<std::string>& texts);
/// A drop-down content control wrapping a whole cell.
std::string dropdown_wrapped_cell(std::string_view text);

/// `text` with &, < and > escaped.
std::string escape(std::string_view text);

}  // namespace quillmere::test
