#include "files/names.h"

#include <algorithm>

#include "terminal/cp437.h"

namespace {

bool isStoredSeparator(char c) { return c == '/' || c == '\\'; }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

std::optional<NamePath> typedPath(const std::string& name) {
  if (name.back() == '/') return std::nullopt;
  NamePath path;
  const size_t slash = name.rfind('/');
  path.start = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  path.leaf = slash == std::string::npos ? name : name.substr(slash + 1);
  path.followLinks = true;
  path.caseFallback = true;
  return path;
}

std::optional<NamePath> storedPath(const std::string& name) {
  if (isStoredSeparator(name.front()) || isStoredSeparator(name.back())) return std::nullopt;
  if (name.size() >= 2 && isAsciiLetter(name[0]) && name[1] == ':') return std::nullopt;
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
  for (const std::string& component : components) {
    if (component == "..") return std::nullopt;
  }
  path.leaf = std::move(components.back());
  components.pop_back();
  for (std::string& component : components) {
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

std::optional<NamePath> namePath(std::string_view name, NameOrigin origin) {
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
    if (entry != leaf && sameIgnoringAsciiCase(entry, leaf)) {
      ++count;
      found = entry;
    }
  }
  if (count != 1) return std::nullopt;
  return found;
}
