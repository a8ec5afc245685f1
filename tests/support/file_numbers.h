// What the tests ask of the file services about one file number, through
// the calls the program itself makes: a byte read with readAt, and whether
// the number holds a file (an open under it fails then).
#pragma once

#include <cstdint>

#include "files/files.h"

// The byte at `position` of the file under `number` (readAt, one byte); 0 at
// or past its end. Fails as readAt does.
uint8_t byteAt(Files& files, int number, int64_t position);

// Writes the one byte at `position` (writeAt).
void writeByte(Files& files, int number, int64_t position, uint8_t byte);

// Whether `number` holds an open file: an open of another file under it
// fails then. (When the number is free, that file is opened and closed
// again, so the table is as it was.)
bool numberInUse(Files& files, int number);
