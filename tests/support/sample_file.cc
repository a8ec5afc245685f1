/*
 * Supplies a fixed text and that text encoded under a fixed stored name, with no outside input.
 */
#include "support/sample_file.h"

#include "support/qvn_encoder.h"

std::string sampleText() {
  return "Hello from QVNCODES!\n"
         "\n"
         "This short text came out of SAMPLE.QVN, where it travelled as pairs of\n"
         "letters in blocks that each end with a checksum. Its stored name shows a\n"
         "letter of code page 437: byte 130, an e with an acute accent.\n"
         "\n"
         "Next: qvncodes --help, or man man/qvncodes.1.\n";
}

std::string sampleFile() {
  EncodeOptions options;
  // Only the name is set; the other options keep their defaults.
  options.name = kSampleName;
  return encodeQvn(sampleText(), options);
}
