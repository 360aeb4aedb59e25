// The names that the system's workbooks and CSV files carry: their sheets, the columns every
// row and every error row name, and the labels that every row of a report starts from.
// Readers find a master's sheets and columns by these names, so each is spelt here alone.
#pragma once

#include <string_view>

namespace quillmere::table {

/// One row per boiler table of a report.
inline constexpr std::string_view BOILERS_SHEET = "Boilers";
/// One row per operator of a report's operator table.
inline constexpr std::string_view OPERATORS_SHEET = "Operators";
/// One row per boiler row of a report's executive summary.
inline constexpr std::string_view EXECUTIVE_SUMMARY_SHEET = "Executive Summary";
/// The boilers joined with their summary rows: only masters have it, which tells a master
/// apart from any other workbook.
inline constexpr std::string_view JOIN_SHEET = "Boilers + Executive Summary";
/// One row per report that could not be read.
inline constexpr std::string_view ERRORS_SHEET = "Errors";

/// The column every row of a report starts from and every error row names: the report's
/// file name. The join of boilers with their summary rows, and a master's rows, go by it.
inline constexpr std::string_view SOURCE_FILE_COLUMN = "Source File";
/// The column of an error row that says why its report could not be read.
inline constexpr std::string_view ERROR_COLUMN = "Error";

/// The factory metadata of a report's title table, which every row of the report repeats.
inline constexpr std::string_view FACTORY_NAME_LABEL = "Factory Name";
inline constexpr std::string_view FACTORY_ID_LABEL = "Factory ID";
inline constexpr std::string_view ADDRESS_LABEL = "Address";
inline constexpr std::string_view GPS_COORDINATES_LABEL = "GPS Coordinates";
/// The four metadata labels, in the order a title table usually gives them.
inline constexpr std::string_view METADATA_LABELS[] = {FACTORY_NAME_LABEL, FACTORY_ID_LABEL,
                                                       ADDRESS_LABEL, GPS_COORDINATES_LABEL};

/// The label of a boiler row that holds its heading ("Boiler 2"): a number within one report
/// only, so the join never takes it for a registration number.
inline constexpr std::string_view BOILER_HEADING_LABEL = "Boiler #";

}  // namespace quillmere::table
