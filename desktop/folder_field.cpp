/*
 * Turns a folder field's text into a path, and into the nearest existing folder for a dialog to
 * open in. The second builds on the first, so both treat "~" alike.
 */
#include "desktop/detail/folder_field.hpp"

#include <QDir>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "table/platform.hpp"
#include "text/text.hpp"

namespace quillmere::desktop::detail {

namespace fs = std::filesystem;

std::string folder_of_field(const QString& field_text) {
  std::string folder(text::trim(field_text.toStdString()));
  // A name straight after the tilde, as in "~reports", is left as typed.
  const bool home =
      folder == "~" || (folder.size() > 1 && folder[0] == '~' &&
                        platform::PATH_SEPARATORS.find(folder[1]) != std::string_view::npos);
  if (home) folder = QDir::homePath().toStdString() + folder.substr(1);
  return folder;
}

QString dialog_start_for(const QString& field_text) {
  const std::string folder = folder_of_field(field_text);
  if (folder.empty()) return {};
  std::error_code ec;
  fs::path path = fs::absolute(text::path_from_utf8(folder), ec);
  while (!path.empty() && !fs::is_directory(path, ec)) {
    // A root is its own parent; without this test a missing drive would loop forever.
    if (path == path.parent_path()) return {};
    path = path.parent_path();
  }
  return QString::fromStdString(text::path_to_utf8(path));
}

}  // namespace quillmere::desktop::detail
