// The texts and the remembered setting of the review of a discovery list in the window: its
// title, the questions it asks and their choices. Used by the review window and the main
// window; declared apart for their tests.
#pragma once

namespace quillmere::desktop::detail {

inline constexpr const char* REVIEW_TITLE = "Review Labels";
/// The main window's button and the status line's offer.
inline constexpr const char* REVIEW_BUTTON_TEXT = "Review Labels...";

/// The settings keys: whether a discovery opens its list in the review window instead of the
/// desktop's default application, and whether the user has been told that this choice exists.
inline constexpr const char* REVIEW_AFTER_DISCOVERY_KEY = "options/review_after_discovery";
inline constexpr const char* REVIEW_CHOICE_TOLD_KEY = "options/review_choice_told";
/// The box "Open this view after each discovery" of the review window sets the first key.
inline constexpr const char* REVIEW_AFTER_DISCOVERY_TEXT = "Open this view after each discovery";

/// The question of the first discovery, and its choices in order (the first is what a
/// discovery did before the review window existed, and what closing the box keeps).
inline constexpr const char* REVIEW_WHERE_TITLE = "Where to review the labels?";
inline constexpr const char* REVIEW_WHERE_TEXT =
    "%1 is ready. You can review its labels in your spreadsheet application, as before, or "
    "in the window's own Review Labels view, which shows the suggested merges as clusters and "
    "warns of values a merge would drop.\n\nThe window remembers your choice; the box \"Open "
    "this view after each discovery\" in Review Labels changes it later.";
inline constexpr const char* OPEN_IN_SPREADSHEET_TEXT = "Open in Spreadsheet Application";
inline constexpr const char* REVIEW_IN_WINDOW_CHOICE = "Review Labels in the Window";

/// The question before unsaved edits would be lost (%1: the list's name; %2: what the user
/// is about to do), and its choices in order.
inline constexpr const char* UNSAVED_TITLE = "Unsaved changes";
inline constexpr const char* UNSAVED_TEXT =
    "The labels of %1 have changes that are not saved yet. Save them before %2?";
inline constexpr const char* SAVE_CHOICE = "Save";
inline constexpr const char* DISCARD_CHOICE = "Discard";
inline constexpr const char* CANCEL_CHOICE = "Cancel";
/// What the user is about to do, for UNSAVED_TEXT.
inline constexpr const char* BEFORE_CLOSING = "closing the review";
inline constexpr const char* BEFORE_CLOSING_WINDOW = "closing the window";
inline constexpr const char* BEFORE_EXPORT = "the export maps the labels by the file";
inline constexpr const char* BEFORE_OPENING_ELSEWHERE = "opening the file in another program";

/// The question before a save over a file that another program changed (%1: its path), and
/// its choices in order.
inline constexpr const char* CHANGED_ON_DISK_TITLE = "Changed on disk";
inline constexpr const char* CHANGED_ON_DISK_TEXT =
    "%1 was changed by another program since this view read it. Saving replaces those "
    "changes with the labels shown here; reloading drops the changes made in this view.";
inline constexpr const char* OVERWRITE_CHOICE = "Overwrite";
inline constexpr const char* RELOAD_CHOICE = "Reload from Disk";

/// The box of a refused save (%1: the reason).
inline constexpr const char* CANNOT_SAVE_TITLE = "Cannot save the discovery list";
inline constexpr const char* CANNOT_SAVE_TEXT =
    "%1\n\nYour changes are kept in this view. If a spreadsheet application has the file "
    "open, close it there; if the file is read-only, make it writable; then save again.";

/// What the view shows in place of a list that cannot be read (%1: the path; %2: why).
inline constexpr const char* CANNOT_READ_TEXT =
    "%1 cannot be read as a discovery list: %2\nNothing has been written. Open it in your "
    "spreadsheet application to see what it holds, or run discovery again.";

/// The box asking for the name of "Merge into..." (%1: how many labels are selected).
inline constexpr const char* MERGE_TITLE = "Merge into";
inline constexpr const char* MERGE_TEXT = "The name that the %1 selected labels get:";

}  // namespace quillmere::desktop::detail
