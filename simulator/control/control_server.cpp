/*
 * Runs the control socket with concurrent clients. Bind checks the bus directory, clears a socket
 * left by a server that is gone, and binds an owner-only listener plus an eventfd used for
 * stopping. Start runs Run on its own thread, which polls the listener, the eventfd and every
 * pending connection, each under its own deadline. A connection whose client has shut down its
 * sending side is split at zero bytes and passed by Dispatch to a Worker thread, which calls the
 * handler and sends OK or ERROR. Stop writes the eventfd; Run then refuses pending clients and
 * joins every worker before it returns.
 */
#include "control_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <system_error>

namespace jxsim {

namespace {

using Clock = std::chrono::steady_clock;

// A client that takes nothing of its answer for this long is given up.
constexpr int kSendTimeoutMs = 2000;

// Zeroes the address, then copies the path with its terminating zero byte. A path as long as
// sun_path or longer is refused rather than cut, so the server never binds a shortened name.
bool FillAddress(const std::filesystem::path& path, sockaddr_un* address) {
  *address = {};
  address->sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address->sun_path) {
    return false;
  }
  std::memcpy(address->sun_path, text.c_str(), text.size() + 1);
  return true;
}

// Answers a short refusal without waiting and ends the connection: a few bytes always fit
// in the buffer of a socket on which nothing was sent yet.
void Refuse(int fd, const char* text) {
  // A failed or short send is ignored: the connection is closed either way.
  [[maybe_unused]] const ssize_t n =
      ::send(fd, text, std::strlen(text), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
}

// Sends the whole text unless the client takes nothing of it for kSendTimeoutMs, or the
// server is stopping (`stopFd` readable) while the client takes nothing.
void SendAll(int fd, const std::string& text, int stopFd) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n =
        ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    // An interrupted send is retried at once.
    if (n < 0 && errno == EINTR)
      continue;
    // A send of 0 bytes or a hard error, such as a peer that has gone (MSG_NOSIGNAL keeps this
    // from raising SIGPIPE), ends the attempt and leaves the rest unsent.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
      return;
    // The socket buffer is full. This waits until it drains, or until stopFd becomes readable, so
    // that Stop is not held up for the whole time-out.
    pollfd p[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
    const int ready = ::poll(p, 2, kSendTimeoutMs);
    if (ready < 0 && errno == EINTR)
      continue;
    // A time-out (ready 0), a poll error, or a wake-up by stopFd alone gives up. When the client
    // is ready at the same moment, sending goes on.
    if (ready <= 0 || p[0].revents == 0)
      return;
  }
}

// The arguments of a whole request, each ended by a zero byte; nothing when malformed.
std::optional<std::vector<std::string>> ParseRequest(const std::string& request) {
  std::vector<std::string> arguments;
  std::size_t start = 0;
  // Every argument must end in a zero byte. "list\0amp2\0" gives {list, amp2}, but "list\0am"
  // fails at npos. Two zero bytes in a row give an empty argument, and an empty request gives no
  // arguments.
  while (start < request.size()) {
    const std::size_t end = request.find('\0', start);
    // The count is checked before each push, so a 65th argument makes the request malformed.
    if (end == std::string::npos || arguments.size() == ControlServer::kMaxArguments) {
      return std::nullopt;
    }
    arguments.push_back(request.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

}  // namespace

// A connection whose request is still being received.
struct ControlServer::Pending {
  int fd = -1;
  // The bytes received so far; Receive keeps this within kMaxRequest.
  std::string request;
  // Set when the connection is accepted, to now plus m_requestTimeout; later reads do not extend
  // it.
  Clock::time_point deadline;
};

std::filesystem::path ControlServer::SocketPath(const std::filesystem::path& busDirectory) {
  return busDirectory / kSocketName;
}

bool ControlServer::IsPrivateDirectory(const std::filesystem::path& busDirectory,
                                       std::string* error) {
  const std::string name = "bus directory " + busDirectory.string();
  struct stat info {};
  // lstat comes first, so a symbolic link can be judged by its own owner before stat follows it to
  // the target.
  if (::lstat(busDirectory.c_str(), &info) != 0) {
    *error = name + ": " + std::strerror(errno);
    return false;
  }
  const bool linked = S_ISLNK(info.st_mode);
  if (linked) {
    // The bridge library follows a link of the user's own or of root's, and no other.
    if (info.st_uid != ::getuid() && info.st_uid != 0) {
      *error = name + " is a symbolic link that belongs to another user";
      return false;
    }
    if (::stat(busDirectory.c_str(), &info) != 0) {
      *error = name + " is a symbolic link to nothing usable: " + std::strerror(errno);
      return false;
    }
  }
  if (!S_ISDIR(info.st_mode)) {
    *error = name + (linked ? " is a symbolic link to something that is not a directory"
                            : " is not a directory");
    return false;
  }
  // When the path is linked, info now describes the target, because stat refilled it. A mode of
  // 0775, for example, fails on its group-write bit.
  if (info.st_uid != ::getuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *error = name + (linked ? " (reached through a symbolic link)" : "") +
             " must be owned by you and not writable by others";
    return false;
  }
  return true;
}

ControlServer::~ControlServer() {
  Stop();
}

bool ControlServer::Bind(const std::filesystem::path& busDirectory, std::string* error) {
  if (!IsPrivateDirectory(busDirectory, error)) {
    return false;
  }
  m_path = SocketPath(busDirectory);
  sockaddr_un address;
  if (!FillAddress(m_path, &address)) {
    *error = "bus directory path too long: " + busDirectory.string();
    return false;
  }
  struct stat info {};
  // An entry already at the socket path: anything other than a socket is left alone. A socket is
  // probed by connecting to it, and it is unlinked only when nothing accepts.
  if (::lstat(m_path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      *error = m_path.string() + " exists and is not a socket";
      return false;
    }
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool live =
        probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0)
      ::close(probe);
    if (live) {
      *error = "another jx740-sim is already serving " + busDirectory.string();
      return false;
    }
    ::unlink(m_path.c_str());
  }
  m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (m_listenFd < 0) {
    *error = std::string("cannot create the control socket: ") + std::strerror(errno);
    return false;
  }
  // Created owner-only from the start: no moment in which another user could connect.
  const mode_t previous = ::umask(0177);
  const int bound = ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // Captured right after bind, before the umask and listen calls run.
  const int bindErrno = errno;
  ::umask(previous);
  // The listen backlog is kMaxConnections.
  if (bound != 0 || ::listen(m_listenFd, static_cast<int>(kMaxConnections)) != 0) {
    *error = bindErrno == EADDRINUSE
                 ? "another jx740-sim is already serving " + busDirectory.string()
                 : "cannot bind " + m_path.string() + ": " + std::strerror(bindErrno);
    ::close(m_listenFd);
    m_listenFd = -1;
    return false;
  }
  ::chmod(m_path.c_str(), 0600);
  // Run and SendAll both poll this eventfd, so Bind succeeds only once it exists.
  m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return m_stopFd >= 0;
}

// Needs a successful Bind first, because Run polls m_listenFd and m_stopFd.
void ControlServer::Start(Handler handler) {
  m_handler = std::move(handler);
  m_thread = std::thread([this] { Run(); });
}

// Each step checks its own state, so a second call, or the destructor after Stop, does nothing
// more. A server that was never started only closes its descriptors and unlinks its socket.
void ControlServer::Stop() {
  if (m_thread.joinable()) {
    const uint64_t one = 1;
    // Writing the counter makes the eventfd readable. This wakes both Run's poll and any SendAll
    // that is waiting.
    [[maybe_unused]] const ssize_t n = ::write(m_stopFd, &one, sizeof one);
    m_thread.join();  // Run() returns once every request being carried out is answered
  }
  if (m_listenFd >= 0) {
    ::close(m_listenFd);
    m_listenFd = -1;
    ::unlink(m_path.c_str());
  }
  if (m_stopFd >= 0) {
    ::close(m_stopFd);
    m_stopFd = -1;
  }
}

void ControlServer::Run() {
  std::vector<Pending> pending;  // oldest first
  std::vector<pollfd> fds;
  for (;;) {
    // Workers that finished since the last turn are joined, so m_workers holds only live or
    // just-ending threads.
    JoinFinishedWorkers();
    // fds[0] and fds[1] are always the listener and the stop eventfd, and fds[2 + i] matches
    // pending[i]. The loop below relies on this order.
    fds.assign({{m_listenFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}});
    int timeoutMs = -1;
    if (!pending.empty()) {
      Clock::time_point first = pending.front().deadline;
      for (const Pending& client : pending) {
        fds.push_back({client.fd, POLLIN, 0});
        first = std::min(first, client.deadline);
      }
      // Sleeps until the earliest deadline, rounded up so poll does not wake early and spin. For
      // example, 1.2 ms left becomes 2 ms, and a deadline already passed gives 0.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now());
      timeoutMs = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
    }
    // Any poll error other than EINTR ends the serving loop, just as Stop does.
    if (::poll(fds.data(), fds.size(), timeoutMs) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    // Stopping takes precedence over any client that is ready.
    if (fds[1].revents != 0) {
      break;
    }
    const Clock::time_point now = Clock::now();
    // A client with data is read before its deadline is checked. A client whose last bytes arrive
    // as it expires is therefore still served.
    for (std::size_t i = 0; i < pending.size(); ++i) {
      Pending& client = pending[i];
      if (fds[2 + i].revents != 0) {
        if (Receive(client))
          client.fd = -1;
      } else if (now >= client.deadline) {
        Refuse(client.fd, "ERROR request timed out\n");
        client.fd = -1;
      }
    }
    // Entries that were dispatched, refused or closed are dropped only after the loop, which keeps
    // fds and pending in step while it runs.
    std::erase_if(pending, [](const Pending& client) { return client.fd < 0; });
    // Accepting comes after the pending list has shrunk, so new clients find the most room under
    // kMaxConnections.
    if ((fds[0].revents & POLLIN) != 0) {
      AcceptAll(pending);
    }
  }
  for (const Pending& client : pending) {
    Refuse(client.fd, "ERROR jx740-sim is stopping\n");
  }
  // The handlers are not cut short: what they change must not outlive Stop().
  for (Worker& worker : m_workers) {
    worker.thread.join();
  }
  m_workers.clear();
}

void ControlServer::AcceptAll(std::vector<Pending>& pending) {
  // The listener is non-blocking, so this loop takes every waiting connection and ends when accept
  // reports EAGAIN.
  for (;;) {
    const int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) {
      if (errno == EINTR)
        continue;
      if (errno == EMFILE || errno == ENFILE) {
        ::poll(nullptr, 0, 100);  // out of descriptors: do not spin
      }
      return;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    // SO_PEERCRED gives the user id of the connecting process. Another user, or a failure to read
    // the id, is refused before it takes a pending slot.
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        peer.uid != ::getuid()) {
      Refuse(client, "ERROR permission denied\n");
      continue;
    }
    // At kMaxConnections, the oldest pending client is ended to make room, so idle clients never
    // turn a new one away.
    if (pending.size() >= kMaxConnections) {
      Refuse(pending.front().fd, "ERROR too many connections\n");
      pending.erase(pending.begin());
    }
    pending.push_back({client, {}, Clock::now() + m_requestTimeout});
  }
}

bool ControlServer::Receive(Pending& client) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return false;
    // A read error closes the connection without any answer.
    if (n < 0) {
      ::close(client.fd);
      return true;
    }
    // End of stream means the client has shut down its sending side, so the request is complete.
    if (n == 0) {
      Dispatch(client.fd, client.request);
      return true;
    }
    // The size is checked before appending. With 65000 bytes held, a further 4096-byte read
    // exceeds 65536 and is refused.
    if (client.request.size() + static_cast<std::size_t>(n) > kMaxRequest) {
      Refuse(client.fd, "ERROR request too large\n");
      return true;
    }
    client.request.append(buffer, static_cast<std::size_t>(n));
  }
}

void ControlServer::Dispatch(int client, const std::string& request) {
  std::optional<std::vector<std::string>> arguments = ParseRequest(request);
  if (!arguments) {
    Refuse(client, "ERROR malformed request\n");
    return;
  }
  // Joining first frees the slots of workers that finished since Run's last turn.
  JoinFinishedWorkers();
  if (m_workers.size() >= kMaxRunningRequests) {
    Refuse(client, "ERROR too many requests at once\n");
    return;
  }
  // m_workers is a std::list, so this reference stays valid while other workers are added or
  // erased. The thread sets done through it.
  Worker& worker = m_workers.emplace_back();
  try {
    worker.thread = std::thread([this, &worker, client, arguments = std::move(*arguments)] {
      Handle(client, arguments);
      worker.done = true;
    });
  } catch (const std::system_error&) {
    // Failing to create a thread throws std::system_error. The empty worker is removed, so no
    // entry without a thread is left to join.
    m_workers.pop_back();
    Refuse(client, "ERROR too many requests at once\n");
  }
}

void ControlServer::Handle(int client, const std::vector<std::string>& arguments) {
  std::string reply;
  bool ok = false;
  // Any exception from the handler becomes an ERROR reply carrying its text, so the client is
  // still answered.
  try {
    ok = m_handler(arguments, &reply);
  } catch (const std::exception& e) {
    reply = e.what();
  } catch (...) {
    reply = "the request failed";
  }
  // A newline is added only when missing. An empty reply stays empty, giving just "OK\n" or "ERROR
  // ".
  if (!reply.empty() && reply.back() != '\n') {
    reply += '\n';
  }
  // Passing m_stopFd lets Stop cut short a send to a client that is not reading.
  SendAll(client, (ok ? "OK\n" : "ERROR ") + reply, m_stopFd);
  ::close(client);
}

// Called only from the serving thread. done is atomic because each worker thread sets it, just
// before its function returns, so the join waits at most briefly.
void ControlServer::JoinFinishedWorkers() {
  for (auto it = m_workers.begin(); it != m_workers.end();) {
    if (it->done) {
      it->thread.join();
      it = m_workers.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace jxsim
