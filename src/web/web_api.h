// The page's way into the extraction core (web/): plain C functions that a
// Web Worker calls on the WebAssembly build. One session at a time: open an
// encoded file, read its header, then decode, check or salvage it into
// /out, where the page's worker collects the output. Texts are UTF-8 and
// stay valid until the next call. Every problem is worded as the command
// line words it ("qvncodes: FILE: " and the message).
#pragma once

#include <cstdint>

extern "C" {

// What an extraction is to do.
enum QvnMode {
  kQvnDecode = 0,   // into a file of the stored name
  kQvnCheck = 1,    // every pair and checksum checked, nothing kept (--test)
  kQvnSalvage = 2,  // past damage, the damaged regions listed (--salvage)
};

// Opens `name` (a file of the current directory, shown as such in the
// messages) and reads its header. 0 when the header was read; otherwise the
// problem is in qvn_messages().
int qvn_open(const char* name);
// The stored name as the file system's UTF-8 (code page 437 glyphs).
const char* qvn_entry_name();
int32_t qvn_declared_size();
// The name the download takes: the stored name's last part, as the name
// rules let it lead; "" when they refuse the stored name.
const char* qvn_download_name();
// Why the stored name is refused (the command line's message); "" if it is not.
const char* qvn_name_problem();

// Runs the extraction; `fallback`, when not empty, is the output's name in
// place of a refused stored name. 0 when it ended without a problem.
// Each percentage the progress line shows goes to the page as it is shown.
int qvn_extract(int mode, const char* fallback);
// The lines the extraction said, one per line, each ending in "\n".
const char* qvn_messages();
// Bytes written to the output (decoded, or salvaged).
double qvn_written();
// The bytes of the encoded file read at once, the slice.
double qvn_slice_size();
// Closes the files.
void qvn_close();
}
