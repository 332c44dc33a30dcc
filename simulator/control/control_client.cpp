#include "control_client.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "control_server.h"

namespace jxsim {

namespace {

// A bus without a server is the usual slip (the server was never started, or serves another
// bus): say so, and how to start one, rather than which file is missing.
std::string NoServer(const std::filesystem::path& bus) {
  return "no jx740-sim is serving " + bus.string() + "; start one with `jx740-sim serve`";
}

}  // namespace

bool ControlClient::Request(const std::vector<std::string>& arguments, std::string* reply) const {
  constexpr std::size_t kMaxReply = 1 << 20;
  struct stat info {};
  if (::lstat(m_busDirectory.c_str(), &info) != 0 && errno == ENOENT) {
    *reply = NoServer(m_busDirectory);
    return false;
  }
  if (!ControlServer::IsPrivateDirectory(m_busDirectory, reply)) {
    return false;
  }
  const std::filesystem::path path = ControlServer::SocketPath(m_busDirectory);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.string().size() >= sizeof address.sun_path) {
    *reply = "bus directory path too long: " + m_busDirectory.string();
    return false;
  }
  std::strcpy(address.sun_path, path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *reply = std::string("cannot create a socket: ") + std::strerror(errno);
    return false;
  }
  // Connecting waits while the server's queue of new connections is full, and sending
  // while it takes nothing: both at most kConnectTimeout.
  const timeval limit{static_cast<time_t>(kConnectTimeout.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno == EAGAIN || errno == EINPROGRESS || errno == ETIMEDOUT) {
      *reply = "the jx740-sim server on " + m_busDirectory.string() + " takes no connection";
    } else {
      *reply = NoServer(m_busDirectory);
    }
    ::close(fd);
    return false;
  }
  std::string request;
  for (const std::string& argument : arguments) {
    request += argument;
    request.push_back('\0');
  }
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  // No time limit from here: the answer comes when the request has been carried out, and
  // a server that ends closes the connection.
  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0 || answer.size() + static_cast<std::size_t>(n) > kMaxReply)
      break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (answer.rfind("OK\n", 0) == 0) {
    *reply = answer.substr(3);
    return true;
  }
  if (answer.rfind("ERROR ", 0) == 0) {
    *reply = answer.substr(6);
  } else {
    *reply = "no answer from the jx740-sim server on " + m_busDirectory.string();
  }
  while (!reply->empty() && reply->back() == '\n')
    reply->pop_back();
  return false;
}

}  // namespace jxsim
