/*
 * Runs the program's body, turns what it throws into lines on the console, and then runs the end
 * actions. ErrorReport words its line from AccessName, which must therefore name the file at fault
 * before the failure is thrown. report and notice also store their message for takeMessages, while
 * ErrorReport stores nothing.
 */
#include "shell/failure.h"

#include <new>

#include "shell/console.h"

Failure::Failure(Console& console) : console_(console) {}

void Failure::armTrap(const std::function<void()>& body) {
  try {
    // Two levels are needed because a handler's own exception is not caught by its sibling
    // handlers: what the reports throw while printing lands in the outer ones.
    try {
      body();
    } catch (const ProgramEnd&) {
    } catch (const ContentFailure& failure) {
      report(failure);
    } catch (const RuntimeFailure&) {
      ErrorReport();
    } catch (const std::bad_alloc&) {
      ErrorReport();
    }
  } catch (const RuntimeFailure&) {
    // The report itself failed: end all the same.
  } catch (const std::bad_alloc&) {
  } catch (const ProgramEnd&) {
  } catch (...) {
    // The rethrow skips the call below, so the actions have to run here.
    runEndActions();
    throw;
  }
  runEndActions();
}

void Failure::report(const ContentFailure& failure) {
  // Kept before printing, so the message is still there if the console throws.
  keep(failure.message, failure.offset);
  console_.printText(failure.message, !failure.offset.has_value());
  if (failure.offset) console_.printNumber(*failure.offset, true);
  console_.setColours(7, 0);
}

void Failure::ErrorReport() {
  if (AccessName == kBothFilesOpen) {
    console_.printText("ERROR: Problems accessing one of the files", true);
    return;
  }
  console_.printText("ERROR: Unable to access ", false);
  console_.printText("\"", false);
  console_.printText(Console::upperCase(shortenedName(AccessName)), false);
  console_.printText("\"", true);
}

std::string Failure::reportText() const {
  if (AccessName == kBothFilesOpen) return "Problems accessing one of the files";
  return "Unable to access \"" + Console::upperCase(shortenedName(AccessName)) + "\"";
}

void Failure::notice(std::string_view message) {
  keep(message, std::nullopt);
  console_.printText(message, true);
}

void Failure::keep(std::string_view message, std::optional<int64_t> offset) {
  constexpr std::string_view kPrefix = "ERROR: ";
  // "ERROR: Bad data at " is kept as "Bad data at".
  if (message.starts_with(kPrefix)) message.remove_prefix(kPrefix.size());
  while (message.ends_with(' ')) message.remove_suffix(1);
  messages_.push_back({std::string(message), offset});
}

static_assert(kLongestReportedName == Console::kMaxLineLength + std::string_view(".QVN").size(),
              "a typed name is reported whole");

std::string shortenedName(std::string_view name) {
  if (name.size() <= kLongestReportedName) return std::string(name);
  // (259 - 3) / 2 is 128, and 128 + 3 + 128 makes 259 again; a name of 300 bytes loses its middle
  // 44.
  const size_t kept = (kLongestReportedName - 3) / 2;
  return std::string(name.substr(0, kept)) + "..." + std::string(name.substr(name.size() - kept));
}

void Failure::atProgramEnd(std::function<void()> action) {
  endActions_.push_back(std::move(action));
}

void Failure::runEndActions() {
  if (ended_) return;
  // Set before the loop, so an action that ends up here again returns at once instead of starting
  // the list over.
  ended_ = true;
  for (auto& action : endActions_) {
    try {
      action();
    } catch (...) {
      // Nothing can be reported any more; the other actions still run.
    }
  }
}
