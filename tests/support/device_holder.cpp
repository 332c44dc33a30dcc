/*
 * Starts a helper program as a child process, with a pipe into its standard input and one out of
 * its standard output, and reads back the one status line it writes. Release ends the child by
 * closing its input, and Kill ends it with SIGKILL. Both then go through Reap, which waits for the
 * child and sets m_pid to -1, so later calls and the destructor do nothing more. The status is
 * read once and kept.
 */
#include "device_holder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern char** environ;

namespace jxtest {

namespace {

// A process start under a sanitizer on a busy machine takes a while.
constexpr std::chrono::seconds kAnswerDeadline{30};

}  // namespace

DeviceHolder::DeviceHolder(const std::string& link) {
  int toHolder[2] = {-1, -1};
  int fromHolder[2] = {-1, -1};
  // Close-on-exec keeps stray copies of the pipe ends out of spawned processes. A copy of the
  // write end kept elsewhere would stop the holder's input from ever ending, and Release would
  // never return.
  if (::pipe2(toHolder, O_CLOEXEC) != 0 || ::pipe2(fromHolder, O_CLOEXEC) != 0) {
    throw std::runtime_error("no pipe for the device holder");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toHolder[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromHolder[1], STDOUT_FILENO);
  char program[] = JX_DEVICE_HOLDER;
  std::string argument = link;
  char* arguments[] = {program, argument.data(), nullptr};
  const int spawned = ::posix_spawn(&m_pid, program, &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(toHolder[0]);
  ::close(fromHolder[1]);
  // The child's ends are closed above, so end of file on either pipe depends only on the other
  // process.
  m_toHolder = toHolder[1];
  m_fromHolder = fromHolder[0];
  if (spawned != 0) {
    m_pid = -1;
    throw std::runtime_error("the device holder did not start");
  }
}

DeviceHolder::~DeviceHolder() {
  if (m_pid > 0) {
    Kill();
  }
  for (const int fd : {m_toHolder, m_fromHolder}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
}

int DeviceHolder::OpenStatus() {
  if (m_answered) {
    return m_status;
  }
  // One deadline covers the whole line. `left` shrinks on each pass, so several partial reads
  // still stop by kAnswerDeadline.
  const auto deadline = std::chrono::steady_clock::now() + kAnswerDeadline;
  std::string line;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    pollfd entry{m_fromHolder, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    // 0 is a timeout and a negative value is an error; either one ends the wait without a line.
    if (ready <= 0) {
      break;
    }
    char buffer[32];
    const ssize_t got = ::read(m_fromHolder, buffer, sizeof buffer);
    // 0 is end of file: the holder closed its output before finishing the line.
    if (got <= 0) {
      break;
    }
    line.append(buffer, static_cast<size_t>(got));
  }
  // The call counts as answered even when it fails, so a later call returns -1 at once instead of
  // waiting again.
  m_answered = true;
  // Only a complete line counts; "0\n" gives 0.
  m_status = line.find('\n') == std::string::npos ? -1 : std::atoi(line.c_str());
  return m_status;
}

void DeviceHolder::Release() {
  // Closing the only write end gives the holder end of file on its input, which is its cue to
  // close the device and exit. Reap waits for that.
  if (m_toHolder >= 0) {
    ::close(m_toHolder);
    m_toHolder = -1;
  }
  Reap();
}

void DeviceHolder::Kill() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
  }
  Reap();
}

void DeviceHolder::Reap() {
  if (m_pid <= 0) {
    return;
  }
  int status = 0;
  // The wait is retried only when a signal interrupts it.
  while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  m_pid = -1;
}

}  // namespace jxtest
