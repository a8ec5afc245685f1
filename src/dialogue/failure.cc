/*
 * Runs the program's body, turns the failures it throws into text on the console, then runs the
 * registered end actions. Failures with a message of their own print that; run-time failures and
 * exhausted memory share the report built from AccessName. End actions must be registered before
 * armTrap() is called, since it runs them before it returns or rethrows.
 */
#include "dialogue/failure.h"

#include <new>

#include "dialogue/console.h"

Failure::Failure(Console& console) : console_(console) {}

void Failure::armTrap(const std::function<void()>& body) {
  try {
    // Handlers of one try do not catch what a sibling handler throws, so a report that fails needs
    // the outer try.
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
    runEndActions();
    throw;
  }
  runEndActions();
}

void Failure::report(const ContentFailure& failure) {
  // With an offset the line stays open, so that the number follows the message on it.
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
  console_.printText(upperCase(shortenedName(AccessName)), false);
  console_.printText("\"", true);
}

// A typed name's report shows it whole.
static_assert(kLongestReportedName == Console::kMaxLineLength + std::string_view(".QVN").size(),
              "a typed name is reported whole");

void Failure::atProgramEnd(std::function<void()> action) {
  endActions_.push_back(std::move(action));
}

void Failure::runEndActions() {
  if (ended_) return;
  // Set before the loop, so that a repeated call runs no action twice.
  ended_ = true;
  for (auto& action : endActions_) {
    try {
      action();
    } catch (...) {
      // Nothing can be reported any more; the other actions still run.
    }
  }
}
