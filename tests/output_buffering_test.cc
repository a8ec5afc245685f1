// Decoded bytes are collected before they are written; whatever way an
// extraction ends, the output holds exactly what one write per byte would
// have left, and a write that fails is reported before a content failure
// that comes after it.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "support/program_harness.h"
#include "support/qvn_encoder.h"
#include "support/scratch_dir.h"

namespace {

std::string payload(size_t n) {
  std::mt19937 rng(5);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Runs an extraction of DATA.QVN in a child whose files may not grow past
// `limit` bytes (the program ignores SIGXFSZ, so the write fails instead);
// returns the last row of its final screen.
std::string extractWithFileSizeLimit(rlim_t limit) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl {limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    ProgramRun run = runProgram("dDATA\ny");
    std::string last = run.rows().back();
    ssize_t ignored = write(fds[1], last.data(), last.size());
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
  return out;
}

const std::string kData = payload(1000);
// More than two of the output's buffers: the limits below fall inside the
// second one, whose failure is reported before the data end or fail.
const std::string kLargeData = payload(150'000);

struct Case {
  const char* label;
  std::string encoded;  // DATA.QVN, holding `data` before its end
  rlim_t limit;
  std::string lastRow;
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

class OutputBufferingTest : public ::testing::TestWithParam<Case> {
 protected:
  ScratchDir scratch;
};

TEST_P(OutputBufferingTest, LeavesWhatOneWritePerByteWouldLeave) {
  const Case& c = GetParam();
  writeFile("DATA.QVN", c.encoded);
  EXPECT_EQ(extractWithFileSizeLimit(c.limit), c.lastRow);
  EXPECT_EQ(readFile("OUT.BIN"), c.data->substr(0, c.bytesOnDisk));
  EXPECT_EQ(readFile("DATA.QVN"), c.encoded);
}

const rlim_t kNoLimit = RLIM_INFINITY;

INSTANTIATE_TEST_SUITE_P(
    Endings, OutputBufferingTest,
    ::testing::Values(
        Case{"Completes", kGood, kNoLimit, "Press a key...", 1000},
        Case{"DiskFillsDuringDecoding", kGood, 10, "ERROR: Problems accessing one of the files", 10},
        Case{"DiskFillsJustBeforeTheEnd", kGood, 999, "ERROR: Problems accessing one of the files", 999},
        Case{"ChecksumFailureKeepsEveryByte", withBadChecksum(), kNoLimit, checksumMessage(), 1000},
        Case{"PendingWriteFailsBeforeTheChecksumFailure", withBadChecksum(), 600,
             "ERROR: Problems accessing one of the files", 600},
        Case{"PendingWriteFailsBeforeTheBadPair", withBadPair(), 600,
             "ERROR: Problems accessing one of the files", 600},
        Case{"BadPairKeepsEveryByteBeforeIt", withBadPair(), kNoLimit, badPairMessage(), 999},
        Case{"EndOfFileBetweenBlocksKeepsEveryByte", cutBefore(kGood, "[/]"), kNoLimit,
             "ERROR: Unexpected end of file", 1000},
        Case{"PendingWriteFailsBeforeTheEndOfFileBetweenBlocks", cutBefore(kGood, "[/]"), 600,
             "ERROR: Problems accessing one of the files", 600},
        Case{"PendingWriteFailsBeforeTheEndOfFileAfterTheData", cutBefore(kOneBlockEnded, "]"), 600,
             "ERROR: Problems accessing one of the files", 600},
        Case{"PendingWriteFailsBeforeTheSizeMessage",
             encodeQvn(kData + "more", {.name = "OUT.BIN", .sizeField = "1000"}), 600,
             "ERROR: Problems accessing one of the files", 600},
        Case{"LargeCompletes", encodeQvn(kLargeData, {.name = "OUT.BIN"}), kNoLimit,
             "Press a key...", kLargeData.size(), &kLargeData},
        Case{"DiskFillsInTheSecondBuffer",
             encodeQvn(kLargeData, {.name = "OUT.BIN"}), 100'000,
             "ERROR: Problems accessing one of the files", 100'000, &kLargeData},
        Case{"SecondBufferFailsBeforeTheChecksumFailure", withBadChecksum(kLargeData), 100'000,
             "ERROR: Problems accessing one of the files", 100'000, &kLargeData},
        Case{"SecondBufferFailsBeforeTheSizeMessage",
             encodeQvn(kLargeData + "more", {.name = "OUT.BIN", .sizeField = "150000"}), 100'000,
             "ERROR: Problems accessing one of the files", 100'000, &kLargeData}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
