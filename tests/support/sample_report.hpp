// The boiler inspection reports of the samples and of the measuring batches: their data and
// the tables of their three template variants, written as Word writes them.
//
//   A  "Make", "Registration No.", "Working Pressure (bar)"; operator grade as plain text;
//      summary "Boiler / Reg. No." over two stages, sub-labels Date / Result.
//   B  "Manufacturer", "Boiler Reg. Number" (caption on two lines), "Max. Working
//      Pressure"; title lines in another order; operator grade chosen with checkboxes;
//      summary "Boiler Registration Number" merged down over two header rows, sub-labels
//      Date / Remarks.
//   C  short field form: "Reg. No.", "Working Pressure (bar)" broken over two lines,
//      "Type of Boiler"; operator count in words, grade as checkboxes under a caption;
//      summary over three stages.
//
// The programs put the tables together with their own paragraphs:
//
//     body += title_table(report);
//     body += heading("Operator Information") + operator_table(report);
//     quillmere::test::make_docx(path, body, SAMPLE_STYLES);
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::test {

enum class Variant { A, B, C };

struct Inspection {
  std::string date;
  std::string result;
};

struct Retest {
  std::size_t stage = 0;  // 0-based stage the second visit belongs to
  Inspection inspection;
};

struct Boiler {
  std::string reg_no;
  std::string make;
  std::string model;
  std::string year;
  std::size_t fuel = 0;  // index into FUELS
  std::string capacity;
  std::string pressure;
  bool valve_tested = true;
  std::string type;
  std::string hydro_test;
  std::string remarks;
  std::vector<Inspection> stages;  // the stages done, in order
  std::optional<Retest> retest;    // a second visit, written as a continuation row
  std::string withdrawn;           // when set: out of service, covers the stages not done
};

struct Operator {
  std::string name;
  std::string certificate;
  std::string shift;
  std::size_t grade = 0;  // index into the variant's grades
};

struct Report {
  Variant variant = Variant::A;
  std::string factory;
  std::string factory_id;
  std::string address;
  std::string gps;
  std::string inspector;
  std::string visit;
  std::vector<Operator> operators;
  std::vector<Boiler> boilers;
};

extern const std::vector<std::string> FUELS;
extern const std::vector<std::string> GRADES_A;
extern const std::vector<std::string> GRADES_B;
extern const std::vector<std::string> GRADES_C;

/// The styles part of a report: the default styles plus the "Table Grid" table style the
/// tables refer to.
extern const std::string SAMPLE_STYLES;

/// How many inspection stages the summary of variant `v` has.
std::size_t stage_count(Variant v);

/// A heading over a table.
std::string heading(std::string_view text);

// The tables of a report. `table_props` is added to the properties of every table, after its
// width (for instance a <w:tblLook/>).

/// The factory's name, the report title, its ID, address and GPS, one line a row.
std::string title_table(const Report& r, std::string_view table_props = "");
/// The count of certified operators, then one row an operator.
std::string operator_table(const Report& r, std::string_view table_props = "");
/// The fields of one boiler, two label/value pairs a row.
std::string boiler_table(Variant v, const Boiler& b, std::string_view table_props = "");
/// The executive summary: a two-row header, then a row a boiler (and its continuation row).
std::string summary_table(const Report& r, std::string_view table_props = "");

}  // namespace quillmere::test
