// A small encoder for the tests (the program itself only decodes): turns any
// bytes into an encoded file, with the block length, line breaks, junk
// between blocks and the way the data end under the test's control.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct EncodeOptions {
  std::string name = "FILE.BIN";
  // The size field's text; the data's length when not set.
  std::optional<std::string> sizeField;
  size_t blockLength = 36;   // data bytes per block (0: all in one block)
  std::string leading = "";  // text before the header run
  std::string afterHeader = "\r\n";
  std::string betweenBlocks = "\r\n";  // after each block's checksum field
  // true: the data end inside the last block ("pairs/]sum^");
  // false: in a block of its own ("[/]sum^").
  bool endInLastBlock = false;
  std::string trailing = "\r\n";  // after the final checksum field
};

std::string encodeQvn(std::string_view data, const EncodeOptions& options = {});

// The running checksum after `data`, from 0.
int runningChecksum(std::string_view data);

// The two letters of one byte.
std::string letterPair(unsigned char byte);
