// One extraction, the core that both front ends drive: the dialogue's Decode
// command and the command line. It opens the encoded file, reads its header,
// prepares the output file and decodes the payload into it, so that the same
// checks, name rules and old-file rules hold whichever front end asks.
// Failures are not returned: a run-time failure is thrown (RuntimeFailure,
// std::bad_alloc), a content failure as ContentFailure; the front end's trap
// reports them. Progress and notices go to the front end's ExtractionStatus.
// The front end's AccessName moves as a report needs it: the encoded file's
// name, the entry name, then "~" once both files are open.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/decoder.h"
#include "core/salvage.h"
#include "files/names.h"

class EncodedReader;
class FileByteSource;
class Files;
class ExtractionStatus;
struct DecodeKernel;
struct Pipeline;

// What becomes of an old file of the name openOutputWhenDone writes.
enum class OldFile {
  Replace,  // the new file takes its place once the FILE is done
  Keep,     // kept: the output fails (EEXIST)
};

// The name a report shows for standard input as the encoded file and for
// standard output as the output.
inline constexpr char kStandardStreamName[] = "-";

// Run between the steps of long work, at every refill of the encoded file's
// read-ahead, however the file looks: it acts on the signals that came
// (an ending signal throws ProgramEnd). The wiring hands it over; a test
// may give none.
using StopCheck = std::function<void()>;

class Extraction {
 public:
  // `accessName` is the front end's AccessName, which outlives the
  // extraction so that its trap can word a report from it.
  Extraction(Files& files, std::string& accessName, ExtractionStatus& status,
             const DecodeKernel& kernel, const Pipeline& pipeline, StopCheck stopCheck);
  ~Extraction();
  Extraction(const Extraction&) = delete;
  Extraction& operator=(const Extraction&) = delete;

  // The encoded file `name`, opened for reading only: the existence test,
  // whose open the reads then use.
  void openEncoded(const std::string& name, NameOrigin origin);
  // Standard input as the encoded file, read once, in order.
  void openEncodedInput();
  // Reads the header up to the size field.
  void readHeader();
  const std::string& entryName() const { return entryName_; }
  int32_t declaredSize() const { return payload_.DeclaredSize; }

  // The output: a file of `name`, an old file of that name removed first
  // (a failure to remove is ignored; one that stays is emptied).
  void openOutput(const std::string& name, NameOrigin origin);
  // The command line's output (Files::openOutput): the decoded bytes go to
  // a new file, which takes `name` only through commitOutput and is
  // discarded if the extraction ends before that. A FIFO or device given
  // by name is written as a stream instead.
  void openOutputWhenDone(const std::string& name, NameOrigin origin, OldFile oldFile);
  // Whether the output is a new file still waiting for commitOutput.
  bool outputPending() const { return pending_; }
  // After decode(): puts the new file in place over its name and closes it.
  void commitOutput();
  // Standard output as the output, written in order.
  void openStandardOutput();
  // An output that keeps nothing: every pair and checksum is still checked.
  void openDiscard();

  // Decodes the payload into the output and closes both files (the output
  // stays open while it waits for commitOutput).
  void decode();
  // Instead of decode(): decodes past damage (core/salvage.h), giving each
  // damaged region to `report`, puts a new file in place even with damage,
  // and closes both files.
  SalvageResult salvage(const std::function<void(const SalvageRegion&)>& report);

  // After decode(): the output position and the declared size.
  const Payload& payload() const { return payload_; }

  // Closes both files (the one open, when the user declines).
  void close();

 private:
  void startReading();
  // Both files are open: a failure can no longer tell which one.
  void outputOpen();
  // After the decoding: a failure if the output still holds an old file's bytes.
  void failIfNotReplaced() const;

  Files& files_;
  std::string& accessName_;
  ExtractionStatus& status_;
  const DecodeKernel& kernel_;
  const Pipeline& pipeline_;
  StopCheck stopCheck_;
  std::unique_ptr<FileByteSource> source_;
  std::unique_ptr<EncodedReader> reader_;
  std::string entryName_;
  Payload payload_;
  std::string outputName_;
  bool pending_ = false;  // the output is a new file not yet in place
  bool emptied_ = true;   // whether the output holds none of an old file's bytes
};
