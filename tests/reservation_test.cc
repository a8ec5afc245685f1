// The output file's room is reserved before it is written and given back
// after: whatever refuses the reservation (a full disk, a file-size limit, a
// file system too small), the file, the messages and the place of every
// failure are those of writing without it, and no file keeps reserved
// blocks past what was written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/falloc.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "files/files.h"
#include "support/binary_runner.h"
#include "support/eventually.h"
#include "support/file_fixtures.h"
#include "support/qvn_encoder.h"
#include "support/random_bytes.h"
#include "support/scratch_dir.h"

namespace {

// Bytes on the medium that a file of `path` holds beyond its size: room
// reserved and not given back. A block or two of the file system's own
// bookkeeping is allowed for.
long long reservedPastEnd(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return -1;
  const long long held = static_cast<long long>(status.st_blocks) * 512;
  const long long pages = (static_cast<long long>(status.st_size) + 4095) / 4096 * 4096;
  return held - pages > 64 * 1024 ? held - pages : 0;
}

// Encoded text after the data end: the encoded file holds room for twice
// as many bytes as the data, so the reservation goes well past the data.
const std::string kTrailingText(12'000'000, 'x');

const std::string kData = randomBytes(6'000'000, 41);

struct Case {
  const char* label;
  std::string sizeField;            // the declared size
  std::vector<std::string> faults;  // of the fault shim
  std::optional<rlim_t> fileSizeLimit;
  size_t bytesWritten;  // the file's size afterwards
  std::string lastRow;  // the dialogue's
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }
};

class ReservationTest : public ::testing::TestWithParam<Case> {
 protected:
  ScratchDir scratch_;
};

// The dialogue writes the stored name's file itself: its size and blocks
// are what the run left.
TEST_P(ReservationTest, TheFileHoldsWhatWasWrittenAndNoReservedRoom) {
  const Case& c = GetParam();
  if (!c.faults.empty() && !faultShimWorks()) {
    GTEST_SKIP() << "the fault shim cannot stand in under this build";
  }
  writeFile("DATA.QVN", encodeQvn(kData, {.name = "OUT.BIN",
                                          .sizeField = c.sizeField,
                                          .trailing = "\r\n" + kTrailingText}));
  const BinaryRun run =
      runBinary({.input = "dDATA\ny", .fileSizeLimit = c.fileSizeLimit, .fileFaults = c.faults});
  EXPECT_EQ(run.lastRow(), c.lastRow);
  EXPECT_EQ(fileSize("OUT.BIN"), static_cast<off_t>(c.bytesWritten));
  EXPECT_TRUE(readFile("OUT.BIN") == kData.substr(0, c.bytesWritten)) << "the bytes differ";
  EXPECT_EQ(reservedPastEnd("OUT.BIN"), 0);
}

const std::string kDeclared = std::to_string(kData.size());

INSTANTIATE_TEST_SUITE_P(
    Cases, ReservationTest,
    ::testing::Values(
        Case{"AsDeclared", kDeclared, {}, {}, kData.size(), "Press a key..."},
        Case{"DataShorterThanDeclared", "20000000", {}, {}, kData.size(), "Press a key..."},
        Case{"DataLongerThanDeclared", "5000000", {}, {}, 5'000'000, "Press a key..."},
        // ext4 keeps the part of a reservation it made before the disk was
        // full; the writes then go on as without one.
        Case{"DiskFullWhileReserving",
             kDeclared,
             {"QVN_FAULT_FALLOCATE=28"},
             {},
             kData.size(),
             "Press a key..."},
        Case{"NoReservationOnThisFileSystem",
             "20000000",
             {"QVN_FAULT_FALLOCATE=95"},
             {},
             kData.size(),
             "Press a key..."},
        Case{"DiskFullWhileReservingDataShorter",
             "20000000",
             {"QVN_FAULT_FALLOCATE=28"},
             {},
             kData.size(),
             "Press a key..."},
        // A reservation keeps the size, which is what the limit is on: the
        // write at the limit fails, where it would have without one.
        Case{"FileSizeLimitBelowTheDeclaredSize",
             kDeclared,
             {},
             rlim_t{3'000'000},
             3'000'000,
             "ERROR: Problems accessing one of the files"}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.label); });

// The check above, on its own: it sees reserved room that was not given
// back.
TEST(ReservedPastEndTest, SeesRoomReservedPastTheEnd) {
  ScratchDir scratch;
  const int fd = ::open("F", O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "abc", 3), 3);
  if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 8 << 20) != 0) {
    ::close(fd);
    GTEST_SKIP() << "no fallocate here";
  }
  ::close(fd);
  EXPECT_GE(reservedPastEnd("F"), 8 << 19);
}

// A small ext4 file system of its own (a loop device; root only): it takes
// part of a reservation too large for it before it runs out of room, as a
// full disk does.
class SmallFileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    ::mkdir("small", 0755);
    const std::string image = scratch_.path() + "/small.img";
    const std::string commands = "truncate -s 12M '" + image + "' && mkfs.ext4 -q -F '" + image +
                                 "' >/dev/null 2>&1 && mount -o loop '" + image +
                                 "' small 2>/dev/null";
    if (std::system(commands.c_str()) != 0) GTEST_SKIP() << "cannot mount a loop device here";
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2("small", MNT_DETACH);
  }
  ScratchDir scratch_;
  bool mounted_ = false;
};

// Reserving more than there is fails, and the part reserved is given back
// at once: the file is as it was, empty, holding no block.
TEST_F(SmallFileSystem, ARefusedReservationLeavesNothingReserved) {
  Files files;
  files.openPositioned("small/OUT.BIN", 2, NameOrigin::Typed);
  files.reserve(2, 1, 64 << 20);
  EXPECT_EQ(reservedPastEnd("small/OUT.BIN"), 0);
  // A reservation that fits holds room until it is given back.
  files.reserve(2, 1, 4 << 20);
  EXPECT_GE(reservedPastEnd("small/OUT.BIN"), 4 << 19);
  files.giveBack(2);
  EXPECT_EQ(reservedPastEnd("small/OUT.BIN"), 0);
  // Closing gives it back too.
  files.reserve(2, 1, 4 << 20);
  files.closeFile(2);
  EXPECT_EQ(reservedPastEnd("small/OUT.BIN"), 0);
  // And then there is nothing left to give back.
  EXPECT_NO_THROW(files.giveBack(2));
}

// The declared size does not fit, the data do: the reservation is refused
// and the extraction succeeds. (The dialogue writes the stored name's file
// itself.)
TEST_F(SmallFileSystem, DataThatFitWhereTheDeclaredSizeDoesNot) {
  writeFile("DATA.QVN", encodeQvn(kData, {.name = "small/OUT.BIN",
                                          .sizeField = "20000000",
                                          .trailing = "\r\n" + kTrailingText}));
  const BinaryRun run = runBinary({.input = "dDATA\ny"});
  EXPECT_EQ(run.lastRow(), "Press a key...");
  EXPECT_TRUE(readFile("small/OUT.BIN") == kData) << "the bytes differ";
  EXPECT_EQ(reservedPastEnd("small/OUT.BIN"), 0);
}

// Data larger than the file system: the disk is full where it would be
// without a reservation, and the file holds what it took.
TEST_F(SmallFileSystem, DataLargerThanTheFileSystem) {
  const std::string data = randomBytes(16'000'000, 42);
  writeFile("DATA.QVN", encodeQvn(data, {.name = "small/OUT.BIN"}));
  const BinaryRun run = runBinary({.input = "dDATA\ny"});
  EXPECT_EQ(run.lastRow(), "ERROR: Problems accessing one of the files");
  const std::string written = readFile("small/OUT.BIN");
  // Most of the file system's 12 MB, whatever its own bookkeeping takes.
  EXPECT_GT(written.size(), size_t{9'000'000});
  EXPECT_TRUE(written == data.substr(0, written.size())) << "the bytes differ";
  EXPECT_EQ(reservedPastEnd("small/OUT.BIN"), 0);
}

// An ending signal mid-way: the file holds every byte decoded before it,
// and no reserved room.
TEST(ReservationSignalTest, AnEndingSignalLeavesTheBytesWrittenAndNoReservedRoom) {
  if (!faultShimWorks()) GTEST_SKIP() << "the fault shim cannot stand in under this build";
  ScratchDir scratch;
  writeFile("DATA.QVN", encodeQvn(kData, {.name = "OUT.BIN"}));
  std::thread signaller;
  const BinaryRun run = runBinary(
      {.input = "dDATA\ny",
       .fileFaults = {"QVN_FAULT_FILE=OUT.BIN", "QVN_FAULT_WRITE_US=20000"},
       .onStart = [&](pid_t pid) {
         signaller = std::thread([pid] {
           eventually([] { return fileSize("OUT.BIN") >= (1 << 20); }, std::chrono::seconds(30));
           kill(pid, SIGTERM);
         });
       }});
  signaller.join();
  const std::string written = readFile("OUT.BIN");
  EXPECT_GE(written.size(), size_t{1} << 20);
  EXPECT_LT(written.size(), kData.size());
  EXPECT_TRUE(written == kData.substr(0, written.size())) << "the bytes differ";
  EXPECT_EQ(reservedPastEnd("OUT.BIN"), 0);
}

}  // namespace
