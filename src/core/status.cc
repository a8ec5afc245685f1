/*
 * Narrows a view of the message, then copies what is left.
 */
#include "core/status.h"

std::string lineText(std::string_view message, std::optional<int64_t> offset) {
  constexpr std::string_view kPrefix = "ERROR: ";
  // Done before trimming blanks: a bare "ERROR: " trimmed first would no longer match.
  if (message.starts_with(kPrefix)) message.remove_prefix(kPrefix.size());
  while (message.ends_with(' ')) message.remove_suffix(1);
  std::string text(message);
  if (offset) text += " " + std::to_string(*offset);
  return text;
}
