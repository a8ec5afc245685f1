// The sample encoded file kept in the project's folder (SAMPLE.QVN), for a
// newcomer to decode: what it holds and how the tests' encoder makes it.
#pragma once

#include <string>

// The stored name: "CAFé.TXT", the é being code page 437's byte 130.
inline constexpr char kSampleName[] = "CAF\x82.TXT";
// The same name as the file system has it.
inline constexpr char kSampleFileName[] = "CAF\u00e9.TXT";

// The short text it holds.
std::string sampleText();
// SAMPLE.QVN's bytes, as the tests' encoder makes them.
std::string sampleFile();
