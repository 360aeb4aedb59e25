#include "desktop/detail/about_box.hpp"

#include <QDir>
#include <QSettings>
#include <QStringList>
#include <QtGlobal>

#include <libdeflate.h>
#include <libxml/xmlversion.h>
#include <unicode/uvernum.h>
#include <zipconf.h>
#include <zlib.h>
#include <CLI/Version.hpp>

#include "desktop/detail/discovery_list.hpp"
#include "desktop/detail/output_files.hpp"
#include "desktop/detail/qt_text.hpp"
#include "desktop/gui_app.hpp"
#include "pipeline/run_pipeline.hpp"
#include "quillmere/version.hpp"

namespace quillmere::desktop {

namespace fs = std::filesystem;

namespace detail {

std::vector<Library> libraries() {
  // The licences as each library's Debian package states them in
  // /usr/share/doc/<package>/copyright (ICU's: the Unicode licence, which Debian files as MIT).
  return {
      {"Qt", qVersion(), "GNU LGPL version 3"},
      {"libxml2", LIBXML_DOTTED_VERSION, "MIT licence"},
      {"libzip", LIBZIP_VERSION, "BSD 3-clause licence"},
      {"libdeflate", LIBDEFLATE_VERSION_STRING, "MIT licence"},
      {"zlib", ZLIB_VERSION, "zlib licence"},
      {"ICU", U_ICU_VERSION, "Unicode licence"},
      {"CLI11", CLI11_VERSION, "BSD 3-clause licence"},
  };
}

QString about_text(const QString& settings_place) {
  const fs::path master = pipeline::master_path_for(RUN_WORKBOOK_NAME);
  QStringList lines{
      QString("Quillmere %1").arg(VERSION),
      "Reads folders of boiler inspection reports and exports them to spreadsheets.",
      "",
      "Built with:",
  };
  for (const Library& library : libraries()) {
    lines << QString("  %1 %2 - %3").arg(library.name, library.version, library.licence);
  }
  lines << ""
        << "In the output folder:"
        << QString("  %1 - the labels that discovery found, to review before the export")
               .arg(DISCOVERY_CSV_NAME)
        << QString("  %1 - the workbook of the latest export").arg(RUN_WORKBOOK_NAME)
        << QString("  %1 - every export's rows together").arg(shown(master))
        << QString("  %1 - the earlier masters, the newest %2 kept")
               .arg(shown(pipeline::history_folder(master)))
               .arg(pipeline::DEFAULT_HISTORY_KEPT)
        << ""
        << "The window remembers its folders and options in " + settings_place + ".";
  return lines.join("\n");
}

}  // namespace detail

void App::show_about() {
  const QSettings& settings = shell_->settings();
  // On Windows the user's settings are a registry key, which QSettings names with a
  // leading backslash; elsewhere they are a file.
  const bool registry =
      settings.format() == QSettings::NativeFormat && settings.fileName().startsWith("\\HKEY_");
  const QString place = registry ? "the registry key " + settings.fileName().mid(1)
                                 : "the file " + QDir::toNativeSeparators(settings.fileName());
  shell_->show_information(root, detail::ABOUT_TITLE, detail::about_text(place));
}

}  // namespace quillmere::desktop
