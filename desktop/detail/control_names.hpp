// The window's own names for the controls a run's notes point the user to, so that the log
// and the boxes name the window's choice where the command line says "--skip-exported". Used
// by the window's widgets and its sink; declared apart for the window's tests.
#pragma once

#include <string>

#include "pipeline/batch.hpp"
#include "pipeline/report_sink.hpp"

namespace quillmere::desktop::detail {

/// The texts of the controls that notes name: the label of the choice of what an export
/// does with the reports the master holds already (also the choice's accessible name, without
/// the colon), and each of its choices, in the order the window lists them, with the word the
/// settings keep it by.
inline constexpr const char* REPORTS_IN_MASTER_TEXT = "Reports already in the master";
struct InMasterChoice {
  pipeline::ReportsInMaster value;
  const char* text;
  const char* setting;
};
inline constexpr InMasterChoice IN_MASTER_CHOICES[] = {
    {pipeline::ReportsInMaster::AddAgain, "add them again", "add_again"},
    {pipeline::ReportsInMaster::LeaveOut, "leave them out", "leave_out"},
    {pipeline::ReportsInMaster::Replace, "replace their rows", "replace"},
};
inline constexpr const char* RESTORE_TEXT = "Restore an earlier master...";

/// How the window names `control` in a note: `"Reports already in the master: leave them
/// out"`, `"Reports already in the master: replace their rows"`, `"Restore an earlier
/// master..."`, `the output folder field`, `the discovery list in the output folder`.
std::string window_control_name(pipeline::Control control);

}  // namespace quillmere::desktop::detail
