// One payload decoded as the dialogue's Decode command decodes it, on a
// screen model: a reader over the encoded bytes (shared with the workers),
// OUT.BIN open as file 2, the cursor on row 10 below the progress row, and
// decodePayload told the dialogue's status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/decoder.h"
#include "core/kernel/kernel.h"
#include "core/pipeline.h"
#include "core/reader.h"
#include "core/status.h"
#include "dialogue/console.h"
#include "dialogue/failure.h"
#include "files/files.h"
#include "support/scripted_keys.h"
#include "terminal/screen.h"

class DecodeFixture {
 public:
  // Draws on `display`, or on none.
  explicit DecodeFixture(ByteSource& source, Display* display = nullptr);
  ~DecodeFixture();
  DecodeFixture(const DecodeFixture&) = delete;
  DecodeFixture& operator=(const DecodeFixture&) = delete;

  // Opens OUT.BIN (an older, longer one would hide lost bytes: it is
  // removed first) and the reader, reading `readAhead` bytes at a time.
  void open(size_t readAhead);
  // The header as the program reads it, up to the first "[": its size
  // field is the declared size.
  void readHeader();
  // Only up to the first "[", the declared size given.
  void skipHeader(int32_t declaredSize);
  // Decodes the payload; `watcher`, if given, is told the status too.
  // Throws whatever decodePayload throws.
  void decode(const DecodeKernel& kernel, const Pipeline& pipeline,
              ExtractionStatus* watcher = nullptr);
  // The same under the failure trap, which prints a content failure's
  // message on the cursor's row.
  void decodeUnderTrap(const DecodeKernel& kernel, const Pipeline& pipeline,
                       ExtractionStatus* watcher = nullptr);
  // Closes the files and the reader; returns what OUT.BIN holds.
  std::string close();

  // Row `row` (1-based) of the screen without its trailing blanks.
  std::string row(int row) const;

  Screen screen;
  std::optional<EncodedReader> reader;
  Payload payload;

 private:
  ByteSource& source_;
  NullDisplay noDisplay_;
  ScriptedKeys keys_;
  Console console_;
  Failure failure_;
  std::optional<Files> files_;
};
