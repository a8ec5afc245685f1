#include "web/web_api.h"

#include <emscripten/emscripten.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/extraction.h"
#include "core/kernel/select.h"
#include "core/pipeline.h"
#include "core/status.h"
#include "files/access_report.h"
#include "files/files.h"
#include "files/names.h"
#include "terminal/ending.h"

// Tells the page each percentage the progress line shows.
EM_JS(void, qvn_progress_shown, (double percent), {
  if (Module.onQvnProgress) Module.onQvnProgress(percent);
});

// Reads `count` bytes at `position` of the open file `fd` into `buffer`
// through the file system's stream (the page's slice reads): how many were
// read, or minus the error number.
EM_JS(double, qvn_read_at, (int fd, uint8_t* buffer, int count, double position), {
  const stream = FS.getStream(fd);
  if (!stream) return -8;  // EBADF
  try {
    return FS.read(stream, HEAP8, buffer, count, position);
  } catch (e) {
    if (!(e instanceof FS.ErrnoError)) throw e;
    return -e.errno;
  }
});

namespace {

// Where the outputs go; the page's worker collects them from there.
constexpr char kOutputFolder[] = "/out";

// The bytes of the encoded file read at once: the slice the page reads
// from the file, with nothing else of it held in memory. Each read from the
// browser's file costs much the same whatever its size, so the larger the
// slice the faster the page (docs/performance.md).
constexpr size_t kSlice = size_t{16} << 20;

// The extraction's status on the page: each percentage as it is shown,
// notices kept to be said after the extraction.
class ToPage : public ExtractionStatus {
 public:
  void progress(double percent) override { qvn_progress_shown(percent); }
  void notice(std::string_view message) override { notices.push_back(lineText(message)); }
  std::vector<std::string> notices;
};

// What one opened file keeps between the calls, as the command line keeps
// it for each FILE.
struct Session {
  Session() { pipeline.readAhead = kSlice; }

  void say(const std::string& text, const std::string& reason = {}) {
    messages += "qvncodes: " + file + ": " + text;
    if (!reason.empty()) messages += ": " + reason;
    messages += "\n";
  }
  // The notices the extraction told; false if there were none.
  bool sayNotices() {
    for (const std::string& notice : status.notices) say(notice);
    return !status.notices.empty();
  }
  // Runs `body`, reporting its failure as the command line does; false
  // after a problem.
  template <typename Body>
  bool trap(Body body) {
    try {
      return body();
    } catch (const RuntimeFailure& runtime) {
      say(fileSystemName(accessReport(accessName)), runtime.reason);
    } catch (const std::bad_alloc&) {
      say(fileSystemName(accessReport(accessName)), std::strerror(ENOMEM));
    } catch (const ContentFailure& content) {
      say(lineText(content.message, content.offset));
    }
    return false;
  }

  std::string accessName;  // the file a run-time failure concerns
  ToPage status;
  Files files;
  Pipeline pipeline = kOneThread;
  std::unique_ptr<Extraction> extraction;
  std::string file;
  std::string entryName;
  std::string downloadName;
  std::string nameProblem;
  std::string messages;
  int64_t written = 0;
};

std::unique_ptr<Session> session;

// The stored name's folders, made in the output folder, so that the name
// leads to a file there as it would in an empty folder with those folders.
void makeFolders(const NamePath& path) {
  std::string folder = kOutputFolder;
  for (const std::string& name : path.directories) {
    folder += "/" + name;
    mkdir(folder.c_str(), 0777);
  }
}

}  // namespace

extern "C" {

// The system calls the core names that this build's C library leaves out.
// The page runs in one thread, reads no terminal and no standard input:
// one processor, no other thread to signal, nothing to wait for.
int sched_getaffinity(pid_t, size_t, cpu_set_t*) {
  errno = ENOSYS;
  return -1;
}
int __sched_cpucount(size_t, const cpu_set_t*) { return 1; }
int ppoll(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*) {
  errno = ENOSYS;
  return -1;
}
int pthread_kill(pthread_t, int) { return ESRCH; }
// No room is reserved ahead: the output's writes go on without it.
int fallocate(int, int, off_t, off_t) {
  errno = EOPNOTSUPP;
  return -1;
}
// This C library's pread hands the JavaScript side only the low 32 bits of
// the position, as a signed number: every read from 2 GiB on would fail (or,
// past 4 GiB, read the wrong bytes). This one hands it the whole position.
ssize_t pread(int fd, void* buffer, size_t count, off_t position) {
  const double got = qvn_read_at(fd, static_cast<uint8_t*>(buffer),
                                 static_cast<int>(std::min<size_t>(count, INT32_MAX)),
                                 static_cast<double>(position));
  if (got < 0) {
    errno = static_cast<int>(-got);
    return -1;
  }
  return static_cast<ssize_t>(got);
}

EMSCRIPTEN_KEEPALIVE int qvn_open(const char* name) {
  session.reset();
  session = std::make_unique<Session>();
  Session& s = *session;
  s.file = name;
  const bool opened = s.trap([&] {
    s.files.setStoredNamesBase(kOutputFolder);
    s.extraction = std::make_unique<Extraction>(s.files, s.accessName, s.status, bestKernel(),
                                                s.pipeline, StopCheck{});
    s.extraction->openEncoded(s.file, NameOrigin::Given);
    s.extraction->readHeader();
    return true;
  });
  if (!opened) return 1;
  s.entryName = s.extraction->entryName();
  if (const std::optional<NamePath> path = namePath(s.entryName, NameOrigin::Stored)) {
    s.downloadName = path->leaf;
  } else {
    // The program's own refusal, as it words it when it opens the output.
    const std::string before = s.messages;
    s.trap([&] {
      s.extraction->openOutput(s.entryName, NameOrigin::Stored);
      return true;
    });
    s.nameProblem = s.messages.substr(before.size());
    s.messages = before;
  }
  return 0;
}

EMSCRIPTEN_KEEPALIVE const char* qvn_entry_name() {
  static std::string shown;
  shown = session ? fileSystemName(session->entryName) : "";
  return shown.c_str();
}

EMSCRIPTEN_KEEPALIVE int32_t qvn_declared_size() {
  return session && session->extraction ? session->extraction->declaredSize() : 0;
}

EMSCRIPTEN_KEEPALIVE const char* qvn_download_name() {
  return session ? session->downloadName.c_str() : "";
}

EMSCRIPTEN_KEEPALIVE const char* qvn_name_problem() {
  return session ? session->nameProblem.c_str() : "";
}

EMSCRIPTEN_KEEPALIVE int qvn_extract(int mode, const char* fallback) {
  if (!session || !session->extraction) return 1;
  Session& s = *session;
  Extraction& extraction = *s.extraction;
  const std::string fallbackName = fallback;
  return s.trap([&] {
    std::string written;
    if (mode == kQvnCheck) {
      extraction.openDiscard();
    } else if (s.downloadName.empty()) {
      if (fallbackName.empty()) throw RuntimeFailure("no name for the output");
      s.downloadName = fallbackName;
      extraction.openOutput(std::string(kOutputFolder) + "/" + fallbackName, NameOrigin::Given);
      written = fallbackName;
    } else {
      makeFolders(*namePath(s.entryName, NameOrigin::Stored));
      extraction.openOutput(s.entryName, NameOrigin::Stored);
      written = fileSystemName(s.entryName);
    }
    if (mode == kQvnSalvage) {
      const SalvageResult result =
          extraction.salvage([&](const SalvageRegion& region) { s.say(describeRegion(region)); });
      s.written = result.decoded;
      s.say(describeResult(result));
      return !result.damaged();
    }
    try {
      extraction.decode();
    } catch (...) {
      s.written = extraction.payload().WritePosition - 1;
      throw;
    }
    const Payload& payload = extraction.payload();
    s.written = payload.WritePosition - 1;
    if (s.sayNotices()) return false;
    if (s.written < payload.DeclaredSize) {
      s.say("Data shorter than the declared size; output incomplete (" + std::to_string(s.written) +
            " of " + std::to_string(payload.DeclaredSize) + " bytes)");
      return false;
    }
    if (mode == kQvnCheck) {
      s.say("OK, \"" + fileSystemName(s.entryName) + "\", " + std::to_string(s.written) + " bytes");
    } else {
      s.say("wrote \"" + written + "\", " + std::to_string(s.written) + " bytes");
    }
    return true;
  })
             ? 0
             : 1;
}

EMSCRIPTEN_KEEPALIVE const char* qvn_messages() { return session ? session->messages.c_str() : ""; }

EMSCRIPTEN_KEEPALIVE double qvn_written() {
  return session ? static_cast<double>(session->written) : 0;
}

EMSCRIPTEN_KEEPALIVE double qvn_slice_size() { return static_cast<double>(kSlice); }

EMSCRIPTEN_KEEPALIVE void qvn_close() {
  if (session && session->extraction) session->extraction->close();
  session.reset();
}
}
