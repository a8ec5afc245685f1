// The rules for file names, apart from any directory: how a name as the
// screen shows it becomes the file system's UTF-8 name, where a typed and a
// stored name may lead, and which entry of a directory stands in for a typed
// name that differs only in letter case. Pure functions: the file services
// walk the directories and make the system calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where a name comes from decides how far it may reach.
enum class NameOrigin {
  // Typed by the user: any path; if no file of exactly that name exists, one
  // in the same directory that differs only in the case of ASCII letters is
  // used when there is exactly one.
  Typed,
  // Stored in an encoded file: "\" separates directories like "/", and the
  // name must stay inside the current directory's tree (no absolute or drive
  // names, no ".." component, no symbolic links on the way).
  Stored,
  // Given on the command line: any path, "/" separating directories, used
  // exactly as given: already the file system's name, no case fallback.
  Given,
};

// The file system's name for a text in the screen's code page, so that the
// file has the name the screen shows: printable ASCII (32 to 126) stays as it
// is, every other byte becomes the UTF-8 form of its code page 437 glyph
// (130 is "é", 27 is "←", 127 is "⌂"). A NUL byte shows a blank; names
// holding one are refused before they get here.
std::string fileSystemName(std::string_view shown);

// A word of the command line (a path, an option) as a message shows it, so
// that no byte of it can act on the terminal: UTF-8 characters that print
// stay as they are; every other byte (a control byte, DEL, a C1 control, a
// byte that is no valid UTF-8) shows as its code page 437 glyph, as stored
// names show them ("no\x1b[2J" is "no←[2J").
std::string visibleText(std::string_view text);

// Where a name leads, in the file system's form.
struct NamePath {
  // The directory the way starts from, symbolic links followed: "." for a
  // stored name; for a typed one its whole directory part ("." when it has
  // none, "/" for the root).
  std::string start;
  // The directories entered one by one from `start`, no symbolic link
  // followed (stored names; empty and "." components left out).
  std::vector<std::string> directories;
  // The last component: the file itself.
  std::string leaf;
  // Whether a symbolic link as the leaf is followed (typed names).
  bool followLinks = true;
  // Whether a missing leaf may be stood in for by its case variant (typed
  // names, caseVariant below).
  bool caseFallback = false;
};

// Where `name` leads; nothing for a name that cannot name a file or may not
// reach that far. Both kinds refuse the empty name, a NUL byte and a name
// ending in a separator. A typed name is any path, "/" separating
// directories. A stored name is split at "\" and "/" and refused when it
// starts with a separator, starts with a drive letter and ":", or has a
// ".." component. A given name is a path like a typed one, taken as the file
// system's name as it stands.
std::optional<NamePath> namePath(std::string_view name, NameOrigin origin);

// Why writing a file under the stored name `name` fails wherever it is
// written, in the words the file services give ("Refused name", "File name
// too long", "Is a directory"); nothing when it may succeed. A name refused
// by namePath, a component longer than a file name can be (NAME_MAX bytes
// in the file system's form), and a last component ".".
std::optional<std::string> storedNameFault(std::string_view name);

// The one name among `entries` that differs from `leaf` only in the case of
// ASCII letters (`leaf` itself does not count); nothing when there is none
// or more than one.
std::optional<std::string> caseVariant(std::string_view leaf,
                                       const std::vector<std::string>& entries);
