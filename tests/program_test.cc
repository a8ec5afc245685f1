// The program's wiring and its one trap: what reaches the failure report and
// what does not.
#include "dialogue/program.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "support/program_harness.h"
#include "support/qvn_encoder.h"
#include "support/scratch_dir.h"
#include "support/scripted_keys.h"

namespace {

// How many file descriptors this process has open.
int openDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

// Types the keys of `script`, then throws `Thrown` at the next key read.
template <class Thrown>
class ThrowingKeys : public KeySource {
 public:
  explicit ThrowingKeys(std::string_view script) : keys_(typed(script)) {}
  Key readKey() override {
    if (keys_.keysLeft() == 0) throw Thrown("at the next key");
    return keys_.readKey();
  }
  void discardTypeAhead() override { keys_.discardTypeAhead(); }

 private:
  ScriptedKeys keys_;
};

// A std::bad_alloc has no constructor that takes a text.
struct OutOfMemory : std::bad_alloc {
  explicit OutOfMemory(const char*) {}
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { writeFile("DATA.QVN", encodeQvn("abc", {.name = "ABC.TXT"})); }
  ScratchDir scratch;
  Screen screen;
  NullDisplay display;
};

// A bug is not a file problem: it is not reported from AccessName, and it
// leaves the program with the files closed, for the entry point to report.
TEST_F(ProgramTest, ABugLeavesTheProgramWithTheFilesClosed) {
  const int before = openDescriptors();
  ThrowingKeys<std::logic_error> keys("dDATA\n");  // throws at the question
  EXPECT_THROW(runProgram(screen, display, keys, bestKernel()), std::logic_error);
  EXPECT_EQ(openDescriptors(), before);
  for (int row = 1; row <= Screen::kRows; ++row) {
    EXPECT_EQ(screen.rowText(row).find("ERROR"), std::string::npos) << row;
  }
}

TEST_F(ProgramTest, ExhaustedMemoryIsReportedFromAccessName) {
  ThrowingKeys<OutOfMemory> keys("dDATA\n");
  const std::string accessName = runProgram(screen, display, keys, bestKernel());
  EXPECT_EQ(accessName, "ABC.TXT");
  // The report follows the question on its row; the closing quote no longer
  // fits there.
  const int row = screen.cursorRow();
  EXPECT_TRUE(screen.rowText(row - 2).ends_with("? ERROR: Unable to access \"ABC.TXT") &&
              screen.rowText(row - 1).starts_with("\" "))
      << screen.rowText(row - 2) << "\n"
      << screen.rowText(row - 1);
}

}  // namespace
