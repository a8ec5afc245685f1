/*
 * Turns a name into the path that leads to its file, and any text into characters that print.
 * namePath refuses what no rule allows and converts a typed or stored name with fileSystemName;
 * typedPath then cuts it once at the last slash, while storedPath takes it apart component by
 * component. storedNameFault goes through namePath as well, so its verdict matches the path that
 * would be used. No state is kept between calls, and caseVariant judges only the entries handed to
 * it.
 */
#include "files/names.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "terminal/cp437.h"

namespace {

bool isStoredSeparator(char c) { return c == '/' || c == '\\'; }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The locale plays no part, and the bytes of a multi-byte UTF-8 character lie outside both ranges,
// so accented letters must match exactly.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return asciiLower(x) == asciiLower(y);
         });
}

std::optional<NamePath> typedPath(const std::string& name) {
  // Needs a name that is not empty, which namePath sees to.
  if (name.back() == '/') return std::nullopt;
  NamePath path;
  const size_t slash = name.rfind('/');
  // "a/b/c" starts from "a/b" and "c" from "."; for "/c" the part before the slash is empty, so
  // the root is named outright.
  path.start = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  path.leaf = slash == std::string::npos ? name : name.substr(slash + 1);
  path.followLinks = true;
  path.caseFallback = true;
  return path;
}

std::optional<NamePath> storedPath(const std::string& name) {
  if (isStoredSeparator(name.front()) || isStoredSeparator(name.back())) return std::nullopt;
  if (name.size() >= 2 && isAsciiLetter(name[0]) && name[1] == ':') return std::nullopt;
  // One empty component to begin with, so back() is valid from the first character on; "a//b"
  // gives "a", "" and "b".
  std::vector<std::string> components(1);
  for (char c : name) {
    if (isStoredSeparator(c)) {
      components.emplace_back();
    } else {
      components.back() += c;
    }
  }
  NamePath path;
  path.start = ".";
  path.followLinks = false;
  path.caseFallback = false;
  // This runs before the leaf is taken out, so a ".." in last place is refused too.
  for (const std::string& component : components) {
    if (component == "..") return std::nullopt;
  }
  path.leaf = std::move(components.back());
  components.pop_back();
  for (std::string& component : components) {
    // "a/./b\c" leaves the directories "a" and "b". A leaf "." is not dropped; storedNameFault
    // reports it as a directory.
    if (!component.empty() && component != ".") path.directories.push_back(std::move(component));
  }
  return path;
}

}  // namespace

std::string fileSystemName(std::string_view shown) {
  std::string name;
  name.reserve(shown.size());
  for (unsigned char c : shown) {
    if (c >= 32 && c < 127) {
      name.push_back(static_cast<char>(c));
    } else {
      appendGlyphUtf8(name, c);
    }
  }
  return name;
}

namespace {

// The length of the UTF-8 character that starts `text`, if it is a valid
// one that prints: not a control (below 32, 127, U+0080 to U+009F), not an
// overlong form, a surrogate or past U+10FFFF.
size_t printableCharacterLength(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return lead >= 32 && lead != 127 ? 1 : 0;
  size_t length;
  char32_t codePoint;
  // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 only values past U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    // Each following byte adds six bits: for C3 A9, 3 shifted by six is 0xC0, and with 0x29 that
    // makes U+00E9.
    codePoint = (codePoint << 6) | (byte(i) & 0x3F);
  }
  const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (codePoint < least || codePoint > 0x10FFFF) return 0;
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return 0;
  if (codePoint <= 0x9F) return 0;  // a C1 control
  return length;
}

}  // namespace

std::string visibleText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    const size_t length = printableCharacterLength(text);
    if (length > 0) {
      shown.append(text.substr(0, length));
      text.remove_prefix(length);
    } else {
      // Only one byte is given up, so reading resumes at the very next one and a character after a
      // broken sequence still shows as itself.
      appendGlyphUtf8(shown, static_cast<unsigned char>(text.front()));
      text.remove_prefix(1);
    }
  }
  return shown;
}

std::optional<std::string> storedNameFault(std::string_view name) {
  const std::optional<NamePath> path = namePath(name, NameOrigin::Stored);
  if (!path) return "Refused name";
  // Measured after conversion, where a byte may have grown: 130 bytes of value 130 become 260.
  const auto tooLong = [](const std::string& component) { return component.size() > NAME_MAX; };
  if (tooLong(path->leaf) ||
      std::any_of(path->directories.begin(), path->directories.end(), tooLong)) {
    return std::strerror(ENAMETOOLONG);
  }
  if (path->leaf == ".") return std::strerror(EISDIR);
  return std::nullopt;
}

std::optional<NamePath> namePath(std::string_view name, NameOrigin origin) {
  // Comes first because typedPath and storedPath look at the first or last character without a
  // test of their own.
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  if (origin == NameOrigin::Given) {
    std::optional<NamePath> path = typedPath(std::string(name));
    if (path) path->caseFallback = false;
    return path;
  }
  // The glyphs of bytes outside printable ASCII are never ASCII, so the
  // separators and the other rules read the same before and after.
  const std::string converted = fileSystemName(name);
  return origin == NameOrigin::Stored ? storedPath(converted) : typedPath(converted);
}

std::optional<std::string> caseVariant(std::string_view leaf,
                                       const std::vector<std::string>& entries) {
  std::optional<std::string> found;
  int count = 0;
  for (const std::string& entry : entries) {
    // With "DATA.QVN" and "Data.qvn" both present, "data.qvn" gets nothing. An entry equal to the
    // leaf is passed over without ending the search, so an exact match has to be looked for
    // separately.
    if (entry != leaf && sameIgnoringAsciiCase(entry, leaf)) {
      ++count;
      found = entry;
    }
  }
  if (count != 1) return std::nullopt;
  return found;
}
