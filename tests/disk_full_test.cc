// The disk fills at byte N: for every way an extraction ends (completion,
// each content failure, the size message), with each pipeline, the output
// holds exactly the bytes the file system took, the screen ends as the
// pass-by-pass rules say (the progress row shows the last update before the
// byte that failed), and a write that fails is reported instead of a failure
// that comes after it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/pipelines.h"
#include "support/program_harness.h"
#include "support/qvn_encoder.h"
#include "support/random_bytes.h"
#include "support/scratch_dir.h"

namespace {

std::string payload(size_t n) { return randomBytes(n, 5); }

// Runs an extraction of DATA.QVN in a child whose files may not grow past
// `limit` bytes (the program ignores SIGXFSZ, so the write fails instead);
// returns the rows of its final screen from the question on.
std::vector<std::string> extractWithFileSizeLimit(rlim_t limit, const Pipeline& pipeline) {
  int fds[2];
  if (pipe(fds) != 0) return {"pipe failed"};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl {
      limit, limit
    };
    setrlimit(RLIMIT_FSIZE, &rl);
    std::string rows;
    for (const std::string& row :
         runProgram("dDATA\ny", bestKernel(), pipeline).rowsFrom("Would you like")) {
      rows += row + "\n";
    }
    ssize_t ignored = write(fds[1], rows.data(), rows.size());
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buffer[512];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  std::vector<std::string> rows;
  std::istringstream lines(out);
  for (std::string row; std::getline(lines, row);) rows.push_back(row);
  return rows;
}

const std::string kData = payload(1000);
const std::string kLargeData = payload(150'000);
const std::string k5000 = payload(5000);
const std::string k200000 = payload(200'000);

struct Case {
  const char* label;
  std::string encoded;                 // DATA.QVN, holding `data` before its end
  rlim_t diskFillsAt;                  // the file-size limit: the byte after it fails
  std::string progressRow;             // the row the progress line is drawn on
  std::vector<std::string> rowsAfter;  // the rows below it
  size_t bytesOnDisk;
  const std::string* data = &kData;
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }
};

const std::string kGood = encodeQvn(kData, {.name = "OUT.BIN", .blockLength = 100});

// One block whose final checksum field is wrong.
std::string withBadChecksum(const std::string& data = kData) {
  std::string s = encodeQvn(data, {.name = "OUT.BIN", .blockLength = 0, .endInLastBlock = true});
  const size_t digit = s.rfind(']') + 1;
  s[digit] = s[digit] == '9' ? '8' : '9';
  return s;
}
std::string checksumMessage() {
  const std::string s = withBadChecksum();
  return "ERROR: Checksum error at file offset  " + std::to_string(s.find('^', s.rfind(']')) + 2);
}

// One block whose last pair has an invalid low letter.
std::string withBadPair() {
  std::string s = encodeQvn(kData, {.name = "OUT.BIN", .blockLength = 0, .endInLastBlock = true});
  s[s.rfind('/') - 1] = 'z';
  return s;
}
std::string badPairMessage() {
  return "ERROR: Error in input file at offset  " + std::to_string(withBadPair().rfind('/') + 1);
}

// Cut off before the last block, or after the data's end: the file ends
// while a marker is sought.
std::string cutBefore(const std::string& encoded, const std::string& marker) {
  return encoded.substr(0, encoded.rfind(marker));
}
const std::string kOneBlockEnded =
    encodeQvn(kData, {.name = "OUT.BIN", .blockLength = 0, .endInLastBlock = true});

class DiskFullTest : public ::testing::TestWithParam<Case> {
 protected:
  ScratchDir scratch;
};

TEST_P(DiskFullTest, LeavesWhatOneWritePerByteWouldLeave) {
  const Case& c = GetParam();
  writeFile("DATA.QVN", c.encoded);
  for (const NamedPipeline& pipeline : testPipelines()) {
    SCOPED_TRACE(pipeline.name);
    std::remove("OUT.BIN");
    const std::vector<std::string> rows =
        extractWithFileSizeLimit(c.diskFillsAt, pipeline.pipeline);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[1], c.progressRow);
    EXPECT_EQ(std::vector<std::string>(rows.begin() + 2, rows.end()), c.rowsAfter);
    EXPECT_EQ(readFile("OUT.BIN"), c.data->substr(0, c.bytesOnDisk));
    EXPECT_EQ(readFile("DATA.QVN"), c.encoded);
  }
}

const rlim_t kNoLimit = RLIM_INFINITY;
const std::vector<std::string> kDone{"", "Okay.", "Press a key..."};
const std::vector<std::string> kDiskFull{"ERROR: Problems accessing one of the files"};
const std::vector<std::string> kTruncated{"ERROR: Error in file size; output file truncated.", "",
                                          "Okay.", "Press a key..."};

INSTANTIATE_TEST_SUITE_P(
    Endings, DiskFullTest,
    ::testing::Values(
        Case{"Completes", kGood, kNoLimit, "Working...  100 %", kDone, 1000},
        Case{"CompletesWithTheDiskFullAtTheLastByte", kGood, 1000, "Working...  100 %", kDone,
             1000},
        // No update is due before position 300.
        Case{"DiskFillsBeforeTheFirstUpdate", kGood, 10, "", kDiskFull, 10},
        Case{"DiskFillsJustBeforeTheEnd", kGood, 999, "Working...  99 %", kDiskFull, 999},
        Case{"ChecksumFailureKeepsEveryByte",
             withBadChecksum(),
             kNoLimit,
             "Working...  100 %",
             {checksumMessage()},
             1000},
        Case{"DiskFillsBeforeTheChecksumFailure", withBadChecksum(), 600, "Working...  59 %",
             kDiskFull, 600},
        Case{"DiskFillsBeforeTheBadPair", withBadPair(), 600, "Working...  59 %", kDiskFull, 600},
        Case{"BadPairKeepsEveryByteBeforeIt",
             withBadPair(),
             kNoLimit,
             "Working...  99 %",
             {badPairMessage()},
             999},
        Case{"EndOfFileBetweenBlocksKeepsEveryByte",
             cutBefore(kGood, "[/]"),
             kNoLimit,
             "Working...  100 %",
             {"ERROR: Unexpected end of file"},
             1000},
        Case{"DiskFillsBeforeTheEndOfFileBetweenBlocks", cutBefore(kGood, "[/]"), 600,
             "Working...  59 %", kDiskFull, 600},
        Case{"DiskFillsBeforeTheEndOfFileAfterTheData", cutBefore(kOneBlockEnded, "]"), 600,
             "Working...  59 %", kDiskFull, 600},
        Case{"DiskFillsBeforeTheSizeMessage",
             encodeQvn(kData + "more", {.name = "OUT.BIN", .sizeField = "1000"}), 600,
             "Working...  59 %", kDiskFull, 600},
        // The byte past the declared size is not written.
        Case{"SizeMessageWithTheDiskFullAtTheDeclaredSize",
             encodeQvn(kData + "more", {.name = "OUT.BIN", .sizeField = "1000"}), 1000,
             "Working...  100 %", kTruncated, 1000},
        Case{"LargeCompletes", encodeQvn(kLargeData, {.name = "OUT.BIN"}), kNoLimit,
             "Working...  100 %", kDone, kLargeData.size(), &kLargeData},
        // The last update before byte 100,001 is at 99,900.
        Case{"DiskFillsLate", encodeQvn(kLargeData, {.name = "OUT.BIN"}), 100'000,
             "Working...  66 %", kDiskFull, 100'000, &kLargeData},
        Case{"DiskFillsLateInALongBlockBeforeTheChecksumFailure", withBadChecksum(kLargeData),
             100'000, "Working...  66 %", kDiskFull, 100'000, &kLargeData},
        Case{"DiskFillsLateBeforeTheSizeMessage",
             encodeQvn(kLargeData + "more", {.name = "OUT.BIN", .sizeField = "150000"}), 100'000,
             "Working...  66 %", kDiskFull, 100'000, &kLargeData},
        // The last update before byte 1,025 is at 900.
        Case{"DiskFillsAfterAFifth", encodeQvn(k5000, {.name = "OUT.BIN"}), 1024,
             "Working...  17 %", kDiskFull, 1024, &k5000},
        // The last update before byte 51,201 is at 51,000.
        Case{"DiskFillsAfterAQuarter", encodeQvn(k200000, {.name = "OUT.BIN"}), 51'200,
             "Working...  25 %", kDiskFull, 51'200, &k200000}),
    [](const auto& instance) { return std::string(instance.param.label); });

}  // namespace
