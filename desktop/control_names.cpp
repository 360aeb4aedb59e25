#include "desktop/detail/control_names.hpp"

namespace quillmere::desktop::detail {

namespace {

// `"Reports already in the master: leave them out"`: the choice as the window shows it.
std::string choice_named(pipeline::ReportsInMaster value) {
  for (const InMasterChoice& choice : IN_MASTER_CHOICES) {
    if (choice.value == value) {
      return std::string("\"") + REPORTS_IN_MASTER_TEXT + ": " + choice.text + "\"";
    }
  }
  return REPORTS_IN_MASTER_TEXT;
}

}  // namespace

std::string window_control_name(pipeline::Control control) {
  switch (control) {
    case pipeline::Control::SkipExported:
      return choice_named(pipeline::ReportsInMaster::LeaveOut);
    case pipeline::Control::ReplaceExported:
      return choice_named(pipeline::ReportsInMaster::Replace);
    case pipeline::Control::Restore:
      return std::string("\"") + RESTORE_TEXT + "\"";
    case pipeline::Control::Out:
      return "the output folder field";
    case pipeline::Control::Mapping:
      return "the discovery list in the output folder";
  }
  return std::string(pipeline::command_line_name(control));
}

}  // namespace quillmere::desktop::detail
