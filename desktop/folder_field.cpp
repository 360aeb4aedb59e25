#include "desktop/detail/folder_field.hpp"

#include <QDir>
#include <QUrl>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "host/platform.hpp"
#include "text/text.hpp"

namespace quillmere::desktop::detail {

namespace fs = std::filesystem;

namespace {

// `text` without one pair of matching quotes around it, as "Copy as path" puts them
// ("C:\Reports\2026" or '...'), and the white space inside them.
std::string without_quotes(std::string_view text) {
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    text = text::trim(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

// A "file:" address as the path it names, its percent-escapes decoded and its separators the
// host's ("file:///C:/My%20Reports" is "C:\My Reports" on Windows); anything else as it is.
std::string without_file_scheme(const std::string& text) {
  if (!QString::fromStdString(text).startsWith("file:", Qt::CaseInsensitive)) return text;
  QUrl url(QString::fromStdString(text));
  if (!url.isValid() || !url.isLocalFile()) return text;
  // "file://localhost/home/me" names this machine's folder, not a share on a host.
  if (url.host().compare("localhost", Qt::CaseInsensitive) == 0) url.setHost(QString());
  // On Windows "file:///C:/Reports" gives the drive's path "C:/Reports", and
  // "file://server/share" the share "//server/share".
  return QDir::toNativeSeparators(url.toLocalFile()).toStdString();
}

}  // namespace

std::string folder_of_field(const QString& field_text) {
  const std::string field = field_text.toStdString();
  std::string folder = without_file_scheme(without_quotes(text::trim(field)));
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
