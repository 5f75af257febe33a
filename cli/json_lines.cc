/*
 * Builds one line of JSON for a page, from either its report or an error message. Both builders
 * start with the object holding the page's name, add their own keys in output order and serialize
 * through one shared function, which also deals with invalid UTF-8.
 */
#include "cli/json_lines.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>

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
  // With the default error handler dump would throw on invalid UTF-8. The indent of -1 keeps the
  // object on one line, as line breaks inside strings are escaped.
  return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      // Without the cast, a byte from 0x80 up could be sign-extended over those already in the
      // group.
      group = (group << 8) | (j < count ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    }
    // A group of count bytes gives count + 1 digits, then padding: "M" (0x4D) alone makes
    // 0x4D0000, hence "TQ==".
    for (std::size_t j = 0; j < 4; ++j) text += j <= count ? kDigits[(group >> (18 - 6 * j)) & 0x3F] : '=';
  }
  return text;
}

// The page's name; one that is no UTF-8 loses bytes to U+FFFD there, so its
// exact bytes follow in base64, for a pipeline to find the file by.
Json PageObject(std::string_view page) {
  Json object;
  object["page"] = page;
  if (!IsValidUtf8(page)) object["page_bytes"] = Base64(page);
  return object;
}

}  // namespace

std::string JsonReportLine(std::string_view page, const PageReport& report) {
  Json object = PageObject(page);
  object["encoding"] = report.encoding == Encoding::kUtf8 ? "utf-8" : "windows-1252";
  object["existing"] = WordArray(report.existing, report.encoding);
  object["new"] = WordArray(report.added, report.encoding);
  object["changed"] = report.changed;
  return Line(object);
}

std::string JsonErrorLine(std::string_view page, std::string_view message) {
  Json object = PageObject(page);
  object["error"] = message;
  return Line(object);
}

}  // namespace norvane::cli
