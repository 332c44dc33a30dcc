/*
 * Serves the control socket on one thread, handling one client at a time. Bind checks the bus
 * directory, replaces a socket left by a server that is gone, and binds an owner-only listener
 * plus an eventfd. Run waits on both and passes each accepted client to Serve, then closes it.
 * Serve checks the peer's user id, reads the whole request within kClientTimeoutMs, splits it at
 * zero bytes, calls the handler and sends OK or ERROR with the reply. Stop writes the eventfd,
 * joins the thread and removes the socket.
 */
#include "control_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace jxsim {

namespace {

// This is both the time a client has to send its whole request and the longest SendAll waits for
// room to send.
constexpr int kClientTimeoutMs = 2000;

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

// Waits for room before each send. It gives up after 2 s without room, on a closed peer or on an
// error, and leaves the rest unsent.
void SendAll(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, kClientTimeoutMs) <= 0) {
      return;
    }
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    // An interrupted send is retried after polling again.
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::filesystem::path ControlServer::SocketPath(const std::filesystem::path& busDirectory) {
  return busDirectory / kSocketName;
}

bool ControlServer::IsPrivateDirectory(const std::filesystem::path& busDirectory,
                                       std::string* error) {
  const std::string name = "bus directory " + busDirectory.string();
  struct stat info {};
  // lstat comes first, so a symbolic link is judged by its own owner before stat follows it.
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
  // After stat, info describes the link's target; group or other write permission fails the check.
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
  // An existing non-socket entry is kept, and the bind is refused. A socket that accepts a probe
  // belongs to a live server; otherwise it is unlinked.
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
  const int bindErrno = errno;
  ::umask(previous);
  // A backlog of 8. Clients wait there while Run serves one at a time.
  if (bound != 0 || ::listen(m_listenFd, 8) != 0) {
    *error = bindErrno == EADDRINUSE
                 ? "another jx740-sim is already serving " + busDirectory.string()
                 : "cannot bind " + m_path.string() + ": " + std::strerror(bindErrno);
    ::close(m_listenFd);
    m_listenFd = -1;
    return false;
  }
  ::chmod(m_path.c_str(), 0600);
  // Run polls this eventfd, so Bind reports success only when it was created.
  m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return m_stopFd >= 0;
}

void ControlServer::Start(Handler handler) {
  m_handler = std::move(handler);
  m_thread = std::thread([this] { Run(); });
}

void ControlServer::Stop() {
  // Writing the eventfd wakes Run's poll, and Run returns before join waits on it.
  if (m_thread.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_stopFd, &one, sizeof one);
    m_thread.join();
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
  for (;;) {
    pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    // With no time-out, the loop sleeps until a client connects or Stop writes the eventfd.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    // Stopping takes precedence over a waiting connection.
    if (fds[1].revents != 0) {
      return;
    }
    // The listener is non-blocking, so a connection that vanished before accept only sends the
    // loop back to poll.
    const int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) {
      if (errno == EMFILE || errno == ENFILE) {
        ::poll(nullptr, 0, 100);  // out of descriptors: do not spin
      }
      continue;
    }
    // Serve never closes the descriptor; it is closed here on every path.
    Serve(client);
    ::close(client);
  }
}

void ControlServer::Serve(int client) {
  ucred peer{};
  socklen_t length = sizeof peer;
  // A peer whose user id differs, or cannot be read, is refused before anything is read from it.
  if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
      peer.uid != ::getuid()) {
    SendAll(client, "ERROR permission denied\n");
    return;
  }
  // The whole request within the time-out, so that one silent client cannot hold the
  // server; never more than kMaxRequest bytes.
  std::string request;
  // The deadline is fixed once, so the 2 s cover the whole request and not each read.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kClientTimeoutMs);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{client, POLLIN, 0};
    // The time left is recomputed each turn. After 1.5 s of trickled bytes, only 500 ms remain.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      SendAll(client, "ERROR request timed out\n");
      return;
    }
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    // An interrupted read, or EAGAIN after poll reported readiness, is retried under the same
    // deadline.
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    // Other read errors end the connection without a reply.
    if (n < 0)
      return;
    if (n == 0)
      break;
    // The size is checked before appending: 65000 bytes held plus a 4096-byte read passes
    // kMaxRequest.
    if (request.size() + static_cast<std::size_t>(n) > kMaxRequest) {
      SendAll(client, "ERROR request too large\n");
      return;
    }
    request.append(buffer, static_cast<std::size_t>(n));
  }
  std::vector<std::string> arguments;
  std::size_t start = 0;
  // Every argument must end in a zero byte. A trailing fragment (npos) or a 65th argument makes
  // the request malformed, and an empty request gives no arguments.
  while (start < request.size()) {
    const std::size_t end = request.find('\0', start);
    if (end == std::string::npos || arguments.size() == kMaxArguments) {
      SendAll(client, "ERROR malformed request\n");
      return;
    }
    arguments.push_back(request.substr(start, end - start));
    start = end + 1;
  }
  std::string reply;
  bool ok = false;
  try {
    // An exception from the handler that derives from std::exception becomes an ERROR reply with
    // its text.
    ok = m_handler(arguments, &reply);
  } catch (const std::exception& e) {
    reply = e.what();
  }
  // A newline is added only when missing, so an empty reply sends just "OK\n" or "ERROR ".
  if (!reply.empty() && reply.back() != '\n') {
    reply += '\n';
  }
  SendAll(client, (ok ? "OK\n" : "ERROR ") + reply);
}

}  // namespace jxsim
