#include "cli/json_lines.h"

#include <nlohmann/json.hpp>

namespace norvane::cli {
namespace {

using Json = nlohmann::ordered_json;  // the keys in the order written

std::string Utf8Word(const std::string& word, Encoding encoding) {
  return encoding == Encoding::kWindows1252 ? Windows1252ToUtf8(word) : word;
}

Json WordArray(const std::vector<std::string>& words, Encoding encoding) {
  Json array = Json::array();
  for (const std::string& word : words) array.push_back(Utf8Word(word, encoding));
  return array;
}

std::string Line(const Json& object) {
  return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string JsonReportLine(std::string_view page, const PageReport& report) {
  Json object;
  object["page"] = page;
  object["encoding"] = report.encoding == Encoding::kUtf8 ? "utf-8" : "windows-1252";
  object["existing"] = WordArray(report.existing, report.encoding);
  object["new"] = WordArray(report.added, report.encoding);
  object["changed"] = report.changed;
  return Line(object);
}

std::string JsonErrorLine(std::string_view page, std::string_view message) {
  Json object;
  object["page"] = page;
  object["error"] = message;
  return Line(object);
}

}  // namespace norvane::cli
