// The sample kept in the project's folder: the tests' encoder's own output,
// and decoded by the dialogue and the command line as the README says.
#include <gtest/gtest.h>

#include <string>

#include "support/binary_runner.h"
#include "support/file_fixtures.h"
#include "support/sample_file.h"
#include "support/scratch_dir.h"

namespace {

const std::string kSamplePath = std::string(QVNCODES_SOURCE_DIR) + "/SAMPLE.QVN";

TEST(SampleTest, IsWhatTheEncoderMakes) { EXPECT_EQ(readFile(kSamplePath), sampleFile()); }

TEST(SampleTest, DecodesInTheDialogue) {
  ScratchDir scratch;
  writeFile("SAMPLE.QVN", readFile(kSamplePath));
  const BinaryRun run = runBinary({.input = "dSAMPLE\ny"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.output.find("Would you like to extract 'CAF\u00e9.TXT' of size " +
                            std::to_string(sampleText().size()) + " ?"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("Okay."), std::string::npos);
  EXPECT_EQ(readFile(kSampleFileName), sampleText());
}

TEST(SampleTest, DecodesOnTheCommandLine) {
  ScratchDir scratch;
  const BinaryRun run = runBinary({.arguments = {"-o", "-", kSamplePath}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.output, sampleText());
}

}  // namespace
