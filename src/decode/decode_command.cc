#include "decode/decode_command.h"

#include <string>

#include "decode/decoder.h"
#include "decode/format.h"
#include "decode/pipeline.h"
#include "decode/reader.h"
#include "shell/console.h"
#include "shell/failure.h"
#include "shell/files.h"
#include "terminal/signals.h"

namespace {
constexpr int kEncodedFile = 1;
constexpr int kOutputFile = 2;

// The encoded file as the reader's byte source.
class FileByteSource : public ByteSource {
 public:
  FileByteSource(Files& files, int number) : files_(files), number_(number) {}
  size_t readAt(int64_t position, uint8_t* buffer, size_t count) override {
    return files_.readAt(number_, position, buffer, count);
  }

 private:
  Files& files_;
  int number_;
};

}  // namespace

DecodeCommand::DecodeCommand(Console& console, Files& files, Failure& failure,
                             const DecodeKernel& kernel, const Pipeline& pipeline)
    : console_(console), files_(files), failure_(failure), kernel_(kernel), pipeline_(pipeline) {}

void DecodeCommand::runDecode() {
  console_.printText("Decode", true);
  console_.printText("", true);
  console_.printText("", true);
  const std::string encodedName = console_.readLine("File to decode: (I will add the .QVN) ") + ".QVN";
  failure_.AccessName = encodedName;

  // The existence test, then the file itself.
  files_.openForReading(encodedName, kEncodedFile, NameOrigin::Typed);
  files_.closeFile(kEncodedFile);
  files_.openPositioned(encodedName, kEncodedFile, NameOrigin::Typed);

  FileByteSource source(files_, kEncodedFile);
  EncodedReader reader(source, failure_, pipeline_.readAhead);
  // Every so often, however the encoded file looks, an ending signal is
  // acted on.
  reader.onRefill([] { checkStop(); });
  reader.findHeaderRun();
  reader.seekMarker(qvn::kNameMarker);
  const std::string entryName = reader.readField();
  failure_.AccessName = entryName;
  reader.seekMarker(qvn::kSizeMarker);
  Payload payload;
  payload.DeclaredSize = roundToLong(fieldValue(reader.readField()));

  console_.printText("", true);
  console_.printText("Would you like to extract '" + entryName + "' of size", false);
  console_.printNumber(static_cast<int64_t>(payload.DeclaredSize), false);
  console_.printText("? ", false);
  for (;;) {
    const std::string key = Console::upperCase(console_.readKey());
    if (key == "N") {
      files_.closeFile(kEncodedFile);
      return;
    }
    if (key == "Y") break;
  }

  // An old file of that name goes first; if it cannot (usually because there
  // is none), the extraction goes on all the same.
  try {
    files_.removeFile(entryName, NameOrigin::Stored);
  } catch (const RuntimeFailure&) {
  }
  console_.printText("", true);
  console_.printText("", true);
  files_.openPositioned(entryName, kOutputFile, NameOrigin::Stored);
  // An old file that could not be removed but opened for writing is
  // replaced all the same: emptied, now that it is known not to be the
  // encoded file.
  const bool emptied = files_.makeEmpty(kOutputFile);
  failure_.AccessName = kBothFilesOpen;

  reader.seekMarker(qvn::kBlockOpen);
  decodePayload(reader, files_, kOutputFile, payload, console_, failure_, kernel_, pipeline_);
  // An old file that could be neither removed nor emptied fails at the first
  // write; with no byte to write it fails here, as that write would have:
  // it still holds its old bytes.
  if (!emptied) throw RuntimeFailure("\"" + entryName + "\" kept its old bytes");

  files_.closeFile(kEncodedFile);
  files_.closeFile(kOutputFile);
  console_.printText("", true);
  console_.printText("Okay.", true);
  console_.printText("Press a key...", true);
  console_.readKey();
}
