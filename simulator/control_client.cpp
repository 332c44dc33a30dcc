/*
 * Sends one request over the control socket and reads the answer. It checks the bus directory the
 * same way the server does, connects, writes each argument followed by a zero byte, and then shuts
 * down its writing side to mark the end. It reads until the server closes. An answer starting
 * "OK\n" is success, one starting "ERROR " gives the reason, and anything else, including silence,
 * reports that no server answered.
 */
#include "control_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "control_server.h"

namespace jxsim {

bool ControlClient::Request(const std::vector<std::string>& arguments, std::string* reply) const {
  // Each wait for more of the answer gets up to 10 s, and the wait starts again after every chunk.
  constexpr int kTimeoutMs = 10000;
  // Reading stops at the first chunk that would pass 1 MiB, keeping what was already received.
  constexpr std::size_t kMaxReply = 1 << 20;
  // Refuses before connecting when the directory fails the ownership checks; the reason is placed
  // in reply.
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
  // The length check above leaves room for the terminating zero byte.
  std::strcpy(address.sun_path, path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    *reply = "no jx740-sim server is running on " + m_busDirectory.string() +
             " (start one with: jx740-sim serve)";
    if (fd >= 0)
      ::close(fd);
    return false;
  }
  std::string request;
  for (const std::string& argument : arguments) {
    request += argument;
    request.push_back('\0');
  }
  std::size_t sent = 0;
  // A failed send stops sending but still goes on to read, so an answer the server has already
  // sent can still be shown.
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // A time-out or poll error discards any partial answer, which leads to the no-answer message.
    if (::poll(&p, 1, kTimeoutMs) <= 0) {
      answer.clear();
      break;
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0 || answer.size() + static_cast<std::size_t>(n) > kMaxReply)
      break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // For example, "OK\namp2 plugged\n" gives the reply "amp2 plugged\n". Success keeps its
  // newlines; only failure replies are trimmed below.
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
