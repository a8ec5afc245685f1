/*
 * Builds the report's text from the name alone, cutting a long name's middle before upper-casing
 * it.
 */
#include "files/access_report.h"

std::string shortenedName(std::string_view name) {
  if (name.size() <= kLongestReportedName) return std::string(name);
  // (259 - 3) / 2 is 128, and 128 + 3 + 128 fills the limit exactly; an even limit would lose a
  // byte.
  const size_t kept = (kLongestReportedName - 3) / 2;
  return std::string(name.substr(0, kept)) + "..." + std::string(name.substr(name.size() - kept));
}

std::string accessReport(std::string_view accessName) {
  if (accessName == kBothFilesOpen) return "Problems accessing one of the files";
  return "Unable to access \"" + upperCase(shortenedName(accessName)) + "\"";
}

std::string upperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}
