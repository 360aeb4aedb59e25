// quillmere-review-list LIST rows: prints each line of the discovery list LIST as the review
// reads it, one JSON array a line (sheet, label, files, rows with a value, sample, canonical,
// suggested_by, in batch).
// quillmere-review-list LIST merge SHEET NAME LABEL...: merges those labels of SHEET into
// NAME in the review and saves the list; prints the review's dropped-value count.
// The end-to-end tests drive the review of a list with it, as the window would, and read
// back what a spreadsheet application made of the saved file. Exits 1 on a failure.
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/label_review.hpp"
#include "text/failure.hpp"
#include "text/print.hpp"
#include "text/text.hpp"

namespace {

namespace pipeline = quillmere::pipeline;
namespace text = quillmere::text;

std::string json(std::string_view s) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += HEX[byte >> 4];
      out += HEX[byte & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void print_rows(const pipeline::LabelReview& review) {
  for (const pipeline::ReviewRow& r : review.rows()) {
    std::string line(1, '[');
    for (const std::string* field : {&r.sheet, &r.label}) line += json(*field) + ",";
    line += std::to_string(r.files) + "," + std::to_string(r.rows_with_value) + ",";
    for (const std::string* field : {&r.sample_value, &r.canonical, &r.suggested_by}) {
      line += json(*field) + ",";
    }
    line += r.in_batch ? "true]" : "false]";
    text::print_line(line);
  }
}

int merge(pipeline::LabelReview& review, const std::string& sheet, const std::string& name,
          const std::vector<std::string>& labels) {
  std::vector<std::size_t> rows;
  for (std::size_t r = 0; r < review.rows().size(); ++r) {
    const pipeline::ReviewRow& row = review.rows()[r];
    for (const std::string& label : labels) {
      if (row.sheet == sheet && row.label == label) rows.push_back(r);
    }
  }
  if (rows.size() != labels.size()) {
    text::print_note("quillmere-review-list: not every label is a line of " + sheet);
    return 1;
  }
  review.merge_into(rows, name);
  review.save();
  const std::optional<std::size_t> dropped = review.dropped_values(rows.front());
  text::print_line(dropped ? std::to_string(*dropped) : "unknown");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool rows = args.size() == 2 && args[1] == "rows";
  const bool merging = args.size() >= 5 && args[1] == "merge";
  if (!rows && !merging) {
    text::print_note(
        "usage: quillmere-review-list LIST rows | quillmere-review-list LIST merge SHEET NAME "
        "LABEL...");
    return 2;
  }
  try {
    pipeline::LabelReview review = pipeline::LabelReview::open(text::path_from_utf8(args[0]));
    if (rows) {
      print_rows(review);
      return 0;
    }
    return merge(review, args[2], args[3], {args.begin() + 4, args.end()});
  } catch (const quillmere::Failure& failure) {
    text::print_note(std::string("quillmere-review-list: ") + failure.what());
    return 1;
  }
}
