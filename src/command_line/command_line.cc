#include "command_line/command_line.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line/status_line.h"
#include "core/extraction.h"
#include "core/pipeline.h"
#include "core/status.h"
#include "files/access_report.h"
#include "files/files.h"
#include "files/names.h"
#include "terminal/clock.h"
#include "terminal/ending.h"
#include "terminal/signals.h"
#include "terminal/write_all.h"

namespace {

// The extraction's status on the command line: percentages on the status
// line, notices kept to be said once the status line is gone.
class CommandLineStatus : public ExtractionStatus {
 public:
  explicit CommandLineStatus(StatusLine& line) : line_(line) {}
  void progress(double percent) override { line_.update(percent); }
  void notice(std::string_view message) override { notices.push_back(lineText(message)); }
  std::vector<std::string> notices;

 private:
  StatusLine& line_;
};

// A report's text, which names a stored name in the screen's code page, as
// the screen shows it: each byte outside printable ASCII as the UTF-8 of its
// glyph, so that a name's control bytes never reach the terminal.
std::string shownText(const std::string& screenText) { return fileSystemName(screenText); }

// The file services' number of the encoded file.
constexpr int kEncodedFileNumber = 1;
// The message of a letter pair out of range, as the decoder words it.
constexpr char kBadPairMessage[] = "ERROR: Error in input file at offset ";

// The end of a problem's message when the new output file was discarded.
constexpr char kNothingWritten[] = "; nothing written (--salvage keeps what can be decoded)";

// A message of the extraction as it reads once nothing was written: the
// dialogue's size message says the output was cut, and none is kept here.
std::string withoutTruncated(std::string text) {
  const std::string truncated = "; output file truncated.";
  if (text.ends_with(truncated)) text.resize(text.size() - truncated.size());
  return text;
}

// One FILE after another, with what they share.
class Batch {
 public:
  Batch(const CommandLine& line, const CommandLineIo& io, const DecodeKernel& kernel,
        const Pipeline& pipeline)
      : line_(line),
        io_(io),
        kernel_(kernel),
        pipeline_(pipeline),
        status_(io.errorFd, io.clock != nullptr ? *io.clock : steadyClock(), io.progress) {}

  int run() {
    if (line_.directory) {
      try {
        files_.setStoredNamesBase(*line_.directory);
      } catch (const RuntimeFailure& failure) {
        say(line_.directoryOption + " \"" + *line_.directory + "\"", failure.reason);
        return 1;
      }
    }
    bool allDone = true;
    for (const std::string& file : line_.files) {
      if (!runOne(file)) allDone = false;
      files_.closeAllFiles();
      if (pipeClosed_) return kClosedPipeStatus;
      if (endingSignal() != 0 || outputGone_) break;
    }
    return allDone ? 0 : 1;
  }

 private:
  // Does one FILE; false after a problem, which has been reported.
  bool runOne(const std::string& file) {
    accessName_.clear();
    nothingWritten_ = false;
    status_.begin(file);
    shown_.reset();
    try {
      return extract(file);
    } catch (const RuntimeFailure& failure) {
      status_.end();
      if (failure.reason == std::strerror(EPIPE) && io_.closedPipeEndsQuietly) {
        // Nobody reads the output any more: nothing to say, nothing more to do.
        pipeClosed_ = true;
      } else if (endingSignal() == 0) {
        // A write that an ending signal cut short is no failure to report.
        say(file, reportText(), failure.reason, nothingWritten_);
      }
    } catch (const std::bad_alloc&) {
      status_.end();
      say(file, reportText(), std::strerror(ENOMEM), nothingWritten_);
    } catch (const ContentFailure& content) {
      status_.end();
      if (endingSignal() == 0) {
        say(file, lineText(content.message, content.offset),
            endsBeforeItsData(content) ? "the file ends before its data" : "", nothingWritten_);
      }
    } catch (const ProgramEnd&) {
      // An ending signal.
      status_.end();
    }
    return false;
  }

  bool extract(const std::string& file) {
    CommandLineStatus status(status_);
    Extraction extraction(files_, accessName_, status, kernel_, pipeline_, io_.stopCheck);
    if (file == kStandardStreamName) {
      extraction.openEncodedInput();
    } else {
      shown_ = ShownName{file, file};
      extraction.openEncoded(file, NameOrigin::Given);
    }
    extraction.readHeader();
    shown_.reset();
    if (line_.action == FileAction::List) {
      extraction.close();
      const std::string row = std::to_string(extraction.declaredSize()) + "\t" +
                              fileSystemName(extraction.entryName()) + "\n";
      if (!writeAll(STDOUT_FILENO, row)) {
        const int error = errno;
        outputGone_ = true;
        if (error == EPIPE && io_.closedPipeEndsQuietly) {
          pipeClosed_ = true;
          return false;
        }
        writeAll(io_.errorFd, "qvncodes: cannot write to standard output: " +
                                  std::string(std::strerror(error)) + "\n");
        return false;
      }
      return true;
    }
    const OldFile oldFile = line_.noClobber ? OldFile::Keep : OldFile::Replace;
    std::string written;
    if (line_.action == FileAction::Test) {
      // Nothing is written, but a stored name that could be written nowhere
      // fails as the extraction would.
      if (std::optional<std::string> fault = storedNameFault(extraction.entryName())) {
        throw RuntimeFailure("stored name", *fault);
      }
      extraction.openDiscard();
    } else if (line_.output == std::string("-")) {
      extraction.openStandardOutput();
      written = "standard output";
    } else if (line_.output) {
      written = *line_.output;
      shown_ = ShownName{written, written};
      extraction.openOutputWhenDone(*line_.output, NameOrigin::Given, oldFile);
    } else {
      written = fileSystemName(extraction.entryName());
      if (line_.directory) written = *line_.directory + "/" + written;
      try {
        extraction.openOutputWhenDone(extraction.entryName(), NameOrigin::Stored, oldFile);
      } catch (const RuntimeFailure& failure) {
        // -n's refusal names the file it keeps, as -v names the one written.
        if (line_.noClobber && failure.reason == std::strerror(EEXIST)) {
          shown_ = ShownName{extraction.entryName(), written};
        }
        throw;
      }
    }
    shown_.reset();
    nothingWritten_ = extraction.outputPending();
    for (const std::string& folder : files_.takeCreatedFolders()) {
      if (line_.verbose) {
        say(file,
            "created folder \"" + (line_.directory ? *line_.directory + "/" : "") + folder + "\"");
      }
    }
    if (line_.salvage) return salvage(file, extraction, written);
    extraction.decode();
    status_.end();

    // The data longer than declared: the dialogue's message.
    for (size_t i = 0; i < status.notices.size(); ++i) {
      const bool last = i + 1 == status.notices.size();
      const std::string& notice = status.notices[i];
      say(file, nothingWritten_ && last ? withoutTruncated(notice) : notice, {},
          nothingWritten_ && last);
    }
    if (!status.notices.empty()) return false;
    const Payload& payload = extraction.payload();
    const int64_t bytes = payload.WritePosition - 1;
    if (bytes < payload.DeclaredSize) {
      const std::string counts =
          " (" + std::to_string(bytes) + " of " + std::to_string(payload.DeclaredSize) + " bytes)";
      say(file, nothingWritten_
                    ? "Data shorter than the declared size" + counts + kNothingWritten
                    : "Data shorter than the declared size; output incomplete" + counts);
      return false;
    }
    // Only a FILE that ended without a problem replaces the old file.
    extraction.commitOutput();
    nothingWritten_ = false;
    if (line_.verbose) {
      if (line_.action == FileAction::Test) {
        say(file, "OK, \"" + fileSystemName(extraction.entryName()) + "\", " +
                      std::to_string(bytes) + " bytes");
      } else {
        say(file, "wrote \"" + written + "\", " + std::to_string(bytes) + " bytes");
      }
    }
    return true;
  }

  // Decodes past damage: a line per damaged region, then the summary, and
  // with -v the name written, as after a normal run.
  bool salvage(const std::string& file, Extraction& extraction, const std::string& written) {
    // The salvaged file is put in place even with damage: that is its purpose.
    const SalvageResult result =
        extraction.salvage([&](const SalvageRegion& region) { say(file, describeRegion(region)); });
    status_.end();
    say(file, describeResult(result));
    if (line_.verbose && line_.action == FileAction::Extract) {
      say(file, "wrote \"" + written + "\", " + std::to_string(result.decoded) + " bytes");
    }
    return !result.damaged();
  }

  // The run-time failure's report: a name given on the command line as it
  // was given, a stored name as the dialogue shows it.
  std::string reportText() const {
    if (shown_ && accessName_ == shown_->accessName) {
      return "Unable to access \"" + shown_->shown + "\"";
    }
    return shownText(accessReport(accessName_));
  }

  // Whether a letter pair out of range lies, in part, past the encoded
  // file's end: the file was cut inside its data.
  bool endsBeforeItsData(const ContentFailure& content) {
    if (content.message != kBadPairMessage || !content.offset) return false;
    try {
      const std::optional<int64_t> size = files_.knownSize(kEncodedFileNumber);
      // The pair is the two bytes before the offset.
      return size && *content.offset - 1 > *size;
    } catch (const RuntimeFailure&) {
      return false;
    }
  }

  // One line on standard error. Every word of it shows visibly: a FILE or
  // a folder given with control bytes cannot act on the terminal.
  void say(const std::string& file, const std::string& text, const std::string& reason = {},
           bool nothingWritten = false) {
    std::string row = "qvncodes: " + file + ": " + text;
    if (!reason.empty()) row += ": " + reason;
    // Under --salvage the hint would only repeat the option given.
    if (nothingWritten) row += line_.salvage ? "; nothing written" : kNothingWritten;
    writeAll(io_.errorFd, visibleText(row) + "\n");
  }

  // A name a report shows in place of AccessName's upper-cased form while
  // AccessName holds `accessName`.
  struct ShownName {
    std::string accessName;
    std::string shown;
  };

  const CommandLine& line_;
  const CommandLineIo& io_;
  const DecodeKernel& kernel_;
  const Pipeline& pipeline_;
  std::string accessName_;  // the file a run-time failure concerns
  Files files_;
  StatusLine status_;
  // The output is a new file that a problem discards, leaving the old one.
  bool nothingWritten_ = false;
  bool outputGone_ = false;  // standard output takes no more of the listing
  bool pipeClosed_ = false;  // the output's pipe was closed: the run ends quietly
  std::optional<ShownName> shown_;
};

}  // namespace

int runCommandLine(const CommandLine& commandLine, const CommandLineIo& io,
                   const DecodeKernel& kernel, const Pipeline& pipeline) {
  const Pipeline limited = pipelineForThreads(commandLine.threads, pipeline);
  Batch batch(commandLine, io, kernel, limited);
  return batch.run();
}
