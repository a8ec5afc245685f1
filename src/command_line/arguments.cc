/*
 * Turns the words into one Arguments value in a single pass from left to right. Each word is a
 * FILE, the "--" that ends the options, a long option or a group of short ones, and what it sets
 * goes straight into the result's CommandLine. Nothing is thrown for a bad word: the helpers hand
 * back a finished usage error, which replaces the half-filled result at once. Checks on
 * combinations wait until the pass is over, because an option may follow the FILEs it concerns.
 */
#include "command_line/arguments.h"

#include <algorithm>
#include <string_view>

namespace {

// Starts from a fresh Arguments, so nothing parsed before the error reaches the caller.
Arguments usageError(std::string error) {
  Arguments arguments;
  arguments.kind = Arguments::Kind::UsageError;
  arguments.error = std::move(error);
  return arguments;
}

Arguments answer(Arguments::Kind kind) {
  Arguments arguments;
  arguments.kind = kind;
  return arguments;
}

// A word of the command line in single quotes, for a usage error: a long
// one (a value of 100,000 digits) cut, at a character's start.
std::string quoted(std::string_view word) {
  if (word.size() <= kLongestQuotedWord) return "'" + std::string(word) + "'";
  // The word is longer than the cut, so word[cut] exists. The loop steps back over UTF-8
  // continuation bytes: with a two-byte character at indexes 39 and 40, the cut moves from 40 to
  // 39 and the whole character is dropped.
  size_t cut = kLongestQuotedWord;
  while (cut > 0 && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) --cut;
  return "'" + std::string(word.substr(0, cut)) + "...'";
}

// The value of -T: a whole number from 0 to kMostThreads, digits only.
std::optional<int> threadCount(const std::string& value) {
  // Without this, the empty value of "--threads=" would skip the loop and pass as 0.
  if (value.empty()) return std::nullopt;
  int count = 0;
  for (const char digit : value) {
    if (digit < '0' || digit > '9') return std::nullopt;
    count = count * 10 + (digit - '0');
    // Checked after each digit, so count is at most 16384 before the next one and count * 10 + 9
    // stays within 163849: no number of digits overflows the int. "16385" fails at its last digit,
    // as 1638 * 10 + 5.
    if (count > kMostThreads) return std::nullopt;
  }
  return count;
}

// Sets `line.threads` from the value given to `option`.
std::optional<Arguments> takeThreads(const std::string& option, const std::string& value,
                                     CommandLine& line) {
  const std::optional<int> count = threadCount(value);
  if (!count) {
    return usageError("option '" + option + "' takes a whole number from 0 to " +
                      std::to_string(kMostThreads) + ", not " + quoted(value));
  }
  line.threads = *count;
  // Empty means success here, so the caller returns only when it is handed an error.
  return std::nullopt;
}

// The checks that need every word read.
std::optional<std::string> contradiction(const CommandLine& line) {
  // The order of the checks decides which message is given when several apply.
  if (line.files.empty()) return "no FILE given";
  // -c and --stdout set the output too, so they are also held to one FILE.
  if (line.output && line.files.size() > 1) return "--output takes one FILE only";
  if (line.output && line.directory) return "--output and --directory cannot be used together";
  if (line.action != FileAction::Extract && (line.output || line.directory)) {
    return "--output and --directory do not go with --test or --list";
  }
  if (line.salvage && line.action == FileAction::List) {
    return "--salvage does not go with --list";
  }
  if (std::count(line.files.begin(), line.files.end(), "-") > 1) {
    return "standard input ('-') can be read only once";
  }
  return std::nullopt;
}

}  // namespace

Arguments parseArguments(const std::vector<std::string>& words) {
  if (words.empty()) return answer(Arguments::Kind::Dialogue);
  Arguments result;
  result.kind = Arguments::Kind::Files;
  CommandLine& line = result.commandLine;
  std::optional<FileAction> chosen;

  // Takes an action option; a second, different one is an error.
  const auto choose = [&](FileAction action) -> bool {
    // Repeating the same action, as in "-t --test", is accepted.
    if (chosen && *chosen != action) return false;
    chosen = action;
    return true;
  };

  bool optionsEnded = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // After "--" even a second "--" is a FILE. An empty word is one too, as it does not start with
    // "-".
    if (optionsEnded || word == "-" || !word.starts_with("-")) {
      line.files.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    // The value of an option that takes one: joined, or the next word.
    const auto valueOf = [&](std::string_view option, std::optional<std::string> joined,
                             std::optional<std::string>& into) -> std::optional<Arguments> {
      if (!joined) {
        if (i + 1 == words.size()) {
          return usageError("option '" + std::string(option) + "' needs an argument");
        }
        // Moves the outer loop's index on, so the value is not read again as an option or a FILE.
        // It is taken whatever it looks like: "-o -v" names the output "-v".
        joined = words[++i];
      }
      into = *joined;
      return std::nullopt;
    };
    if (word.starts_with("--")) {
      const size_t equals = word.find('=');
      // Splits at the first "=" only: "--directory=a=b" gives the value "a=b". With no "=", equals
      // is npos and substr takes the whole word.
      const std::string name = word.substr(0, equals);
      std::optional<std::string> joined;
      if (equals != std::string::npos) joined = word.substr(equals + 1);
      const bool takesValue = name == "--directory" || name == "--output" || name == "--threads";
      const bool known = takesValue || name == "--help" || name == "--version" ||
                         name == "--no-clobber" || name == "--test" || name == "--list" ||
                         name == "--verbose" || name == "--quiet" || name == "--salvage" ||
                         name == "--stdout";
      if (!known) return usageError("unknown option " + quoted(name));
      // Comes before the options are acted on, so "--help=x" is an error and not a request for
      // help.
      if (joined && !takesValue) {
        return usageError("option " + quoted(name) + " takes no argument");
      }
      // Returns before the checks on combinations, so no FILE is needed.
      if (name == "--help") return answer(Arguments::Kind::Help);
      if (name == "--version") return answer(Arguments::Kind::Version);
      if (name == "--directory") {
        if (auto error = valueOf(name, joined, line.directory)) return *error;
        line.directoryOption = name;
      } else if (name == "--stdout") {
        // Shares its field with --output: the last of them on the line wins.
        line.output = "-";
      } else if (name == "--output") {
        if (auto error = valueOf(name, joined, line.output)) return *error;
      } else if (name == "--threads") {
        std::optional<std::string> value;
        if (auto error = valueOf(name, joined, value)) return *error;
        if (auto error = takeThreads(name, *value, line)) return *error;
      } else if (name == "--no-clobber") {
        line.noClobber = true;
      } else if (name == "--test" || name == "--list") {
        if (!choose(name == "--test" ? FileAction::Test : FileAction::List)) {
          return usageError("--test and --list cannot be used together");
        }
      } else if (name == "--verbose") {
        line.verbose = true;
      } else if (name == "--quiet") {
        line.quiet = true;
      } else if (name == "--salvage") {
        line.salvage = true;
      }
      continue;
    }
    // A group of short options.
    for (size_t at = 1; at < word.size(); ++at) {
      const char letter = word[at];
      const std::string option = std::string("-") + letter;
      if (letter == 'C' || letter == 'o' || letter == 'T') {
        std::optional<std::string> joined;
        if (at + 1 < word.size()) joined = word.substr(at + 1);
        std::optional<std::string> threads;
        // Chooses where valueOf stores the value. That of -T goes to a local first, because it
        // must still be turned into a number.
        std::optional<std::string>& into = letter == 'C'   ? line.directory
                                           : letter == 'o' ? line.output
                                                           : threads;
        if (auto error = valueOf(option, joined, into)) return *error;
        if (letter == 'C') line.directoryOption = option;
        if (threads) {
          if (auto error = takeThreads(option, *threads, line)) return *error;
        }
        // The value used up the rest of the word: "-vCdir" sets verbose, then takes "dir" as the
        // directory, and its letters are not read as options.
        break;
      }
      switch (letter) {
        case 'h': return answer(Arguments::Kind::Help);
        case 'n': line.noClobber = true; break;
        case 'c': line.output = "-"; break;
        case 't':
        case 'l':
          if (!choose(letter == 't' ? FileAction::Test : FileAction::List)) {
            return usageError("--test and --list cannot be used together");
          }
          break;
        case 'v': line.verbose = true; break;
        case 'q': line.quiet = true; break;
        case 'S': line.salvage = true; break;
        default: return usageError("unknown option " + quoted(option));
      }
    }
  }
  // With no action option, the default Extract stays.
  if (chosen) line.action = *chosen;
  if (auto error = contradiction(line)) return usageError(*error);
  return result;
}
