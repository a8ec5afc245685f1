// The files of a test's scratch directory: whole files written and read
// back, whether a name exists and how big it is, and every entry of a tree.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <string_view>

// The file's bytes; "" when it cannot be read.
std::string readFile(const std::string& path);
// Creates or replaces the file with `content`; throws when that fails.
void writeFile(const std::string& path, std::string_view content);
// Whether the name exists, as anything (a symbolic link itself counts).
bool fileExists(const std::string& path);
// The size of the file the name leads to; -1 when there is none.
off_t fileSize(const std::string& path);
// The text of a process's file under /proc ("stat", "syscall",
// "task/PID/syscall"); "" once the process is gone. (A stream would throw:
// reading the file of a process that ends meanwhile fails with ESRCH.)
std::string processFile(pid_t pid, const std::string& name);
// The size of the new output file that the process is writing before it is
// put in place (a file open there with no name in the current directory's
// tree, or a hidden one); -1 when it has none open.
off_t pendingOutputSize(pid_t pid);

// Every entry below `root` as a path relative to it, symbolic links listed
// and not followed.
std::set<std::string> entriesBelow(const std::string& root);
