#include "tests/support/sample_report.hpp"

#include <utility>

#include "tests/support/docx_builder.hpp"

namespace quillmere::test {

const std::vector<std::string> FUELS = {"Gas", "Oil", "Coal"};
const std::vector<std::string> GRADES_A = {"1st", "2nd", "3rd"};
const std::vector<std::string> GRADES_B = {"Grade A", "Grade B", "Grade C"};
const std::vector<std::string> GRADES_C = {"1st Class", "2nd Class"};

// The default styles plus the "Table Grid" table style the tables refer to.
const std::string SAMPLE_STYLES =
    std::string(DEFAULT_STYLES) +
    R"(<w:style w:type="table" w:styleId="TableGrid"><w:name w:val="Table Grid"/>)"
    R"(<w:tblPr><w:tblBorders>)"
    R"(<w:top w:val="single" w:sz="4" w:space="0" w:color="auto"/>)"
    R"(<w:left w:val="single" w:sz="4" w:space="0" w:color="auto"/>)"
    R"(<w:bottom w:val="single" w:sz="4" w:space="0" w:color="auto"/>)"
    R"(<w:right w:val="single" w:sz="4" w:space="0" w:color="auto"/>)"
    R"(<w:insideH w:val="single" w:sz="4" w:space="0" w:color="auto"/>)"
    R"(<w:insideV w:val="single" w:sz="4" w:space="0" w:color="auto"/>)"
    R"(</w:tblBorders></w:tblPr></w:style>)";

std::size_t stage_count(Variant v) {
  return v == Variant::C ? 3 : 2;
}

std::string heading(std::string_view text) {
  return para(text, "Heading3");
}

namespace {

constexpr int PAGE_WIDTH = 9600;  // twips between the margins

std::string span(int columns) {
  return R"(<w:gridSpan w:val=")" + std::to_string(columns) + R"("/>)";
}

// A table of `columns` equal grid columns across the page; `table_props` ends its properties.
std::string grid_table(int columns, const std::vector<std::string>& rows,
                       std::string_view table_props) {
  std::string out =
      R"(<w:tbl><w:tblPr><w:tblStyle w:val="TableGrid"/><w:tblW w:w="0" w:type="auto"/>)";
  out += table_props;
  out += R"(</w:tblPr><w:tblGrid>)";
  for (int c = 0; c < columns; ++c) {
    out += R"(<w:gridCol w:w=")" + std::to_string(PAGE_WIDTH / columns) + R"("/>)";
  }
  out += "</w:tblGrid>";
  for (const auto& r : rows) out += r;
  return out + "</w:tbl>";
}

// A cell of checkbox options, the one at `checked` ticked; `caption` (if any) stands above.
std::string checkbox_cell(const std::vector<std::string>& options, std::size_t checked,
                          std::string_view caption = "") {
  std::string paragraphs = caption.empty() ? "" : para(caption);
  for (std::size_t i = 0; i < options.size(); ++i) {
    paragraphs += checkbox_para(options[i], i == checked);
  }
  return cell_xml(paragraphs);
}

std::string yes_no_cell(bool yes) {
  return checkbox_cell({"Yes", "No"}, yes ? 0 : 1);
}

// A cell whose paragraphs are the lines of `lines`.
std::string lines_cell(const std::vector<std::string>& lines, std::string_view props = "") {
  std::string paragraphs;
  for (const auto& l : lines) paragraphs += para(l);
  return cell_xml(paragraphs, props);
}

// --- the rows of the executive summary -------------------------------------------------

std::string summary_header(Variant v) {
  const std::size_t stages = stage_count(v);
  const std::string sub = v == Variant::B ? "Remarks" : "Result";
  std::vector<std::string> groups;
  std::vector<std::string> subs;
  if (v == Variant::B) {
    groups.push_back(cell("Boiler Registration Number", R"(<w:vMerge w:val="restart"/>)"));
    subs.push_back(cell("", "<w:vMerge/>"));
  } else {
    groups.push_back(cell("Boiler"));
    subs.push_back(cell("Reg. No."));
  }
  for (std::size_t s = 1; s <= stages; ++s) {
    groups.push_back(cell("Stage " + std::to_string(s) + " Inspection", span(2)));
    subs.push_back(cell("Date"));
    subs.push_back(cell(sub));
  }
  return row(groups) + row(subs);
}

std::vector<std::string> summary_rows(Variant v, const Boiler& b) {
  const std::size_t stages = stage_count(v);
  std::vector<std::string> first = {cell(b.reg_no)};
  for (const auto& s : b.stages) {
    first.push_back(cell(s.date));
    first.push_back(cell(s.result));
  }
  const std::size_t left = stages - b.stages.size();
  if (!b.withdrawn.empty() && left > 0) {
    first.push_back(cell(b.withdrawn, span(static_cast<int>(2 * left))));
  } else {
    for (std::size_t i = 0; i < 2 * left; ++i) first.push_back(cell(""));
  }
  std::vector<std::string> out = {row(first)};
  if (b.retest) {
    std::vector<std::string> again = {cell("")};
    for (std::size_t s = 0; s < stages; ++s) {
      const bool here = s == b.retest->stage;
      again.push_back(cell(here ? b.retest->inspection.date : ""));
      again.push_back(cell(here ? b.retest->inspection.result : ""));
    }
    out.push_back(row(again));
  }
  return out;
}

}  // namespace

// --- title table -------------------------------------------------------------------------

std::string title_table(const Report& r, std::string_view table_props) {
  std::vector<std::string> lines;
  switch (r.variant) {
    case Variant::A:
      lines = {r.factory, "BOILER SAFETY REPORT", "Factory ID: " + r.factory_id,
               "Address: " + r.address, "GPS: " + r.gps};
      break;
    case Variant::B:
      lines = {"BOILER SAFETY REPORT", r.factory, "Factory ID : " + r.factory_id,
               "GPS Coordinates: " + r.gps, "Address: " + r.address};
      break;
    case Variant::C:
      lines = {r.factory, "Boiler Safety Report - Annual Inspection", "Address: " + r.address,
               "Factory ID: " + r.factory_id, "GPS: " + r.gps};
      break;
  }
  std::vector<std::string> rows;
  for (const auto& l : lines) rows.push_back(row({cell(l)}));
  return grid_table(1, rows, table_props);
}

// --- operators ---------------------------------------------------------------------------

std::string operator_table(const Report& r, std::string_view table_props) {
  const std::string count = std::to_string(r.operators.size());
  std::vector<std::string> rows;
  switch (r.variant) {
    case Variant::A:
      rows.push_back(row({cell("Certified Operators: " + count, span(4))}));
      for (const auto& o : r.operators) {
        rows.push_back(
            text_row({o.name, "Certificate No.", o.certificate, "Class: " + GRADES_A.at(o.grade)}));
      }
      return grid_table(4, rows, table_props);
    case Variant::B:
      rows.push_back(row({cell("Number of Certified Operators: " + count, span(5))}));
      for (const auto& o : r.operators) {
        rows.push_back(row({cell(o.name), cell("Cert. No."), cell(o.certificate),
                            cell("Shift: " + o.shift), checkbox_cell(GRADES_B, o.grade)}));
      }
      return grid_table(5, rows, table_props);
    case Variant::C:
      rows.push_back(row({cell(count + " certified operators on site", span(4))}));
      for (const auto& o : r.operators) {
        rows.push_back(row({cell(o.name), cell("Certificate"), cell(o.certificate),
                            checkbox_cell(GRADES_C, o.grade, "Class:")}));
      }
      return grid_table(4, rows, table_props);
  }
  return {};
}

// --- boilers -----------------------------------------------------------------------------

std::string boiler_table(Variant v, const Boiler& b, std::string_view table_props) {
  std::vector<std::string> rows;
  switch (v) {
    case Variant::A:
      rows = {
          text_row({"Registration No.", b.reg_no, "Make", b.make}),
          text_row({"Model", b.model, "Year of Manufacture", b.year}),
          row({cell("Fuel Type"), checkbox_cell(FUELS, b.fuel), cell("Capacity (kg/hr)"),
               cell(b.capacity)}),
          row({cell("Working Pressure (bar)"), cell(b.pressure), cell("Safety Valve Tested"),
               yes_no_cell(b.valve_tested)}),
          row({dropdown_wrapped_cell("Boiler Type"), cell(b.type), cell("Last Hydro Test"),
               cell(b.hydro_test)}),
          row({cell("Remarks"), cell(b.remarks, span(3))}),
      };
      break;
    case Variant::B:
      rows = {
          row({lines_cell({"Boiler Reg.", "Number"}), cell(b.reg_no), cell("Manufacturer"),
               cell(b.make)}),
          text_row({"Model No.", b.model, "Year Built", b.year}),
          row({cell("Fuel"), checkbox_cell(FUELS, b.fuel), cell("Steam Capacity (kg/hr)"),
               cell(b.capacity)}),
          row({cell("Max. Working Pressure"), cell(b.pressure + " bar"),
               cell("Safety Valve Tested"), yes_no_cell(b.valve_tested)}),
          row({dropdown_wrapped_cell("Boiler Type"), cell(b.type), cell("Hydrostatic Test Date"),
               cell(b.hydro_test)}),
          row({cell("Remarks"), cell(b.remarks, span(3))}),
      };
      break;
    case Variant::C:
      rows = {
          text_row({"Reg. No.", b.reg_no, "Make", b.make}),
          row({cell("Working Pressure\n(bar)"), cell(b.pressure), cell("Fuel Type"),
               checkbox_cell(FUELS, b.fuel)}),
          row({dropdown_wrapped_cell("Type of Boiler"), cell(b.type), cell("Safety Valve Tested"),
               yes_no_cell(b.valve_tested)}),
          row({cell("Inspector's Remarks"), cell(b.remarks, span(3))}),
      };
      break;
  }
  return grid_table(4, rows, table_props);
}

// --- executive summary -------------------------------------------------------------------

std::string summary_table(const Report& r, std::string_view table_props) {
  std::vector<std::string> rows = {summary_header(r.variant)};
  for (const auto& b : r.boilers) {
    for (auto& x : summary_rows(r.variant, b)) rows.push_back(std::move(x));
  }
  return grid_table(static_cast<int>(1 + 2 * stage_count(r.variant)), rows, table_props);
}

}  // namespace quillmere::test
