/*
 * Runs SaveFileSafely in a forked child that first takes the given environment, umask, groups, ids
 * and file-size limit. The child sends the failure text back through a pipe and its result through
 * the exit code. The parent polls for the child's exit for up to 60 seconds, kills a child that
 * overruns, and then drains the pipe. A default ChildSave means the save did not run or its result
 * is unknown.
 */
#include "save_in_child.h"

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "safe_save.h"
#include "wait_until.h"

namespace savetest {

namespace {

// Child exit codes. kNotRun marks a setup the child could not take.
constexpr int kSaved = 0;
constexpr int kFailed = 1;
constexpr int kNotRun = 2;

// Groups and gid are set before the uid, because once the uid is no longer root, setgroups and
// setresgid would fail. SIGXFSZ is ignored so that a write past the limit fails instead of killing
// the child.
bool TakeSetup(const ChildSetup& setup) {
  for (const auto& [name, value] : setup.environment) {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  if (setup.umask) {
    ::umask(*setup.umask);
  }
  if (setup.gid && (::setgroups(setup.groups.size(), setup.groups.data()) != 0 ||
                    ::setresgid(*setup.gid, *setup.gid, *setup.gid) != 0)) {
    return false;
  }
  if (setup.uid && ::setresuid(*setup.uid, *setup.uid, *setup.uid) != 0) {
    return false;
  }
  if (setup.fileSizeLimit) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{*setup.fileSizeLimit, *setup.fileSizeLimit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      return false;
    }
  }
  return true;
}

// Stops at the first error or zero-byte write, so the failure text may arrive cut short.
void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written <= 0) {
      return;
    }
    done += static_cast<size_t>(written);
  }
}

}  // namespace

ChildSave SaveInChild(const ChildSetup& setup, const std::string& path, const std::string& bytes) {
  int pipe[2];
  if (::pipe(pipe) != 0) {
    return {};
  }
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(pipe[0]);
    ::close(pipe[1]);
    return {};
  }
  if (child == 0) {
    ::close(pipe[0]);
    if (!TakeSetup(setup)) {
      ::_exit(kNotRun);
    }
    const jxsave::SaveOutcome outcome = jxsave::SaveFileSafely(path, bytes);
    // _exit skips the exit handlers and stdio buffers inherited from the test process.
    WriteAll(pipe[1], outcome.failure);
    ::_exit(outcome.saved ? kSaved : kFailed);
  }
  ::close(pipe[1]);
  // The child's few words fit the pipe: it ends without waiting for them to be read.
  int status = 0;
  const bool ended = jxtest::WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                                       std::chrono::seconds{60});
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    ::close(pipe[0]);
    return {};
  }
  std::string failure;
  char buffer[512];
  // Reads until end of file, which comes once the child has exited, since the parent closed its
  // own write end. A read interrupted by a signal is retried.
  for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) != 0;) {
    if (got > 0) {
      failure.append(buffer, static_cast<size_t>(got));
    } else if (errno != EINTR) {
      break;
    }
  }
  ::close(pipe[0]);
  // A child killed by a signal, or one that could not take its setup, counts as not run.
  if (!WIFEXITED(status) || WEXITSTATUS(status) == kNotRun) {
    return {};
  }
  return {true, WEXITSTATUS(status) == kSaved, failure};
}

}  // namespace savetest
