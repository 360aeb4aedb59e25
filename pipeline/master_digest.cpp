#include "pipeline/detail/master_digest.hpp"

#include <algorithm>
#include <charconv>

#include "ooxml/xml_scanner.hpp"

namespace quillmere::pipeline::detail {

namespace {

constexpr std::string_view XML_DECLARATION =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

void put_counts(std::string& out, const SheetDigest& sheet) {
  out += " rows=\"" + std::to_string(sheet.rows) + "\" text=\"" + std::to_string(sheet.text) + "\"";
}

bool read_count(std::string_view text, std::uint64_t& n) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Takes the digest's nodes; `why` says what first was not as the writer writes it.
class DigestSink final : public ooxml::ScanSink {
 public:
  void start(const ooxml::ScannedName& element,
             const std::vector<ooxml::ScannedAttribute>& attributes) override {
    const auto attribute = [&](std::string_view name) -> std::optional<std::string_view> {
      for (const ooxml::ScannedAttribute& a : attributes) {
        if (a.name->local == name && a.name->ns.empty()) return a.value;
      }
      return std::nullopt;
    };
    ++depth_;
    if (element.ns != MASTER_DIGEST_NAMESPACE) return wrong("an element of another namespace");
    text_.clear();
    if (depth_ == 1) {
      if (element.local != "masterDigest") return wrong("it is no digest of a master");
      const auto version = attribute("version");
      std::uint64_t v = 0;
      if (!version || !read_count(*version, v)) return wrong("it names no version");
      if (v != MASTER_DIGEST_VERSION) {
        return wrong("it is of version " + std::string(*version) +
                     ", which this version does not read");
      }
      root_ = true;
      return;
    }
    if (depth_ == 2 && (element.local == "sheet" || element.local == "join")) {
      const auto name = attribute("name");
      const auto rows = attribute("rows");
      const auto text = attribute("text");
      SheetDigest* sheet = &digest.join;
      if (element.local == "sheet") {
        if (!name) return wrong("a sheet without a name");
        const auto [it, added] =
            digest.sheets.emplace(table::stored_text_read(*name), SheetDigest{});
        if (!added) return wrong("a sheet twice");
        sheet = &it->second;
      } else if (joined_++ > 0) {
        return wrong("the join sheet twice");
      }
      if (!rows || !text || !read_count(*rows, sheet->rows) || !read_count(*text, sheet->text)) {
        return wrong("a sheet without its counts");
      }
      sheet_ = sheet;
      return;
    }
    if (depth_ == 3 && sheet_ && element.local == "column") return;
    if (depth_ == 2 && element.local == "report") return;
    wrong("an element it does not hold");
  }

  void end(const ooxml::ScannedName& element) override {
    if (depth_ == 3 && element.local == "column" && sheet_) {
      sheet_->columns.push_back(table::stored_text_read(text_));
    } else if (depth_ == 2 && element.local == "report") {
      if (!digest.reports.insert(table::stored_text_read(text_)).second) {
        wrong("a report twice");
      }
    } else if (depth_ == 2) {
      sheet_ = nullptr;
    }
    text_.clear();
    --depth_;
  }

  void text(std::string_view chars) override { text_ += chars; }

  bool complete() const { return why.empty() && root_ && joined_ == 1; }

  MasterDigest digest;
  std::string why;

 private:
  void wrong(std::string reason) {
    if (why.empty()) why = std::move(reason);
  }

  int depth_ = 0;
  bool root_ = false;
  int joined_ = 0;
  SheetDigest* sheet_ = nullptr;
  std::string text_;
};

}  // namespace

const SheetDigest& MasterDigest::sheet(std::string_view name) const {
  static const SheetDigest none;
  const auto found = sheets.find(name);
  return found == sheets.end() ? none : found->second;
}

std::string master_digest_xml(const MasterDigest& digest,
                              std::span<const std::string_view> more_reports) {
  std::vector<std::string_view> reports(digest.reports.begin(), digest.reports.end());
  reports.insert(reports.end(), more_reports.begin(), more_reports.end());
  std::sort(reports.begin(), reports.end());
  reports.erase(std::unique(reports.begin(), reports.end()), reports.end());
  std::size_t size = 4096;
  for (std::string_view report : reports) size += report.size() + 20;
  std::string out;
  out.reserve(size);
  out += XML_DECLARATION;
  out += "<masterDigest xmlns=\"" + std::string(MASTER_DIGEST_NAMESPACE) + "\" version=\"" +
         std::to_string(MASTER_DIGEST_VERSION) + "\">";
  for (const auto& [name, sheet] : digest.sheets) {
    out += "<sheet name=\"" + table::stored_text_xml(name) + "\"";
    put_counts(out, sheet);
    out += ">";
    for (const std::string& column : sheet.columns) {
      out += "<column>" + table::stored_text_xml(column) + "</column>";
    }
    out += "</sheet>";
  }
  out += "<join";
  put_counts(out, digest.join);
  out += "/>";
  for (std::string_view report : reports) {
    out += "<report>" + table::stored_text_xml(report) + "</report>";
  }
  return out + "</masterDigest>";
}

std::optional<MasterDigest> read_master_digest(std::string_view xml, std::string& why) {
  DigestSink sink;
  ooxml::XmlScanner scanner({});
  if (!scanner.scan(xml, true, sink)) {
    why = "it is not XML that this version reads";
    return std::nullopt;
  }
  if (!sink.complete()) {
    why = sink.why.empty() ? std::string("it is no digest of a master") : sink.why;
    return std::nullopt;
  }
  return std::move(sink.digest);
}

void SheetDigester::add(std::span<const table::SheetTable::Cell> row) {
  const std::uint64_t bytes = table::SheetMeasure::read_back_bytes_of(row);
  if (bytes == 0) return;  // a row without a text is not read back
  ++digest_->rows;
  digest_->text += bytes;
}

}  // namespace quillmere::pipeline::detail
