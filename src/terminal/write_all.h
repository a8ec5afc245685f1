// Writing a whole text to a file descriptor that may be a terminal, a pipe
// or a file: the terminal's drawing, the final screen, the command line's
// messages, listing and progress line all write this way.
#pragma once

#include <string_view>

// Writes all of `bytes`, through partial writes, interruptions and a
// descriptor that would block. False, with errno set, when the output is gone
// (EIO, EPIPE, a full disk and the like; a hung-up pipe gives EPIPE, a write
// that takes nothing ENOSPC) or an ending signal interrupted a write that
// could not go on (EINTR).
bool writeAll(int fd, std::string_view bytes);
