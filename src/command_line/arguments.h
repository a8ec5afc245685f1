// The command line: what the words after the program's name ask for. No
// words at all start the dialogue; otherwise the options and FILEs of
// `qvncodes [OPTION]... FILE...`, or --help, or --version, or a usage error.
#pragma once

#include <optional>
#include <string>
#include <vector>

// What the command line does with each FILE.
enum class FileAction {
  Extract,  // decodes it into a file (the default)
  Test,     // -t: decodes and checks it, writes nothing
  List,     // -l: prints its declared size and stored name
};

struct CommandLine {
  FileAction action = FileAction::Extract;
  std::vector<std::string> files;        // "-" is standard input
  std::optional<std::string> directory;  // -C: where stored names lead from
  std::string directoryOption = "-C";    // how -C was spelt, for its messages
  std::optional<std::string> output;     // -o: the one output's name; "-" standard output (-c)
  bool noClobber = false;                // -n
  bool verbose = false;                  // -v
  bool quiet = false;                    // -q
  bool salvage = false;                  // -S: decodes past damage (with Extract or Test)
  // -T: the most threads an extraction may use, the main one included; 0
  // as many as the processors allow.
  int threads = 0;
};

// The largest -T taken (as xz takes); a larger number is a usage error.
inline constexpr int kMostThreads = 16384;

inline constexpr size_t kLongestQuotedWord = 40;

struct Arguments {
  enum class Kind { Dialogue, Help, Version, Files, UsageError };
  Kind kind = Kind::Dialogue;
  CommandLine commandLine;  // for Files
  std::string error;        // for UsageError: what is wrong, one line
};

// Reads the words after the program's name. Options may come before, after
// and between the FILEs; "--" ends them; "-" is a FILE. Short options may
// be grouped (-tv), and take their argument joined or as the next word
// (-CDIR, -C DIR); long ones as --directory=DIR or --directory DIR. The
// first --help or --version (-h is --help) answers, unless a usage error
// came before it. -c and --stdout are gzip's spelling of -o -. A usage
// error quotes a word of the command line whole up to kLongestQuotedWord
// bytes, a longer one as its start and "...".
Arguments parseArguments(const std::vector<std::string>& words);
