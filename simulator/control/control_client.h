// The client side of the control socket (see control_server.h).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace jxsim {

class ControlClient {
 public:
  // Connecting, and each sending of the request, waits at most this long.
  static constexpr std::chrono::seconds kConnectTimeout{10};

  explicit ControlClient(std::filesystem::path busDirectory)
      : m_busDirectory(std::move(busDirectory)) {}

  // Sends one request and waits for the answer as long as the server lives: a request
  // may take long to carry out (a plug of a large HEX file), and the server's end closes
  // the connection. Connecting waits at most kConnectTimeout. True when the server carried
  // it out; `reply` holds its text (the reason when it refused). False with `reply` set to
  // a reason also when no server answers.
  bool Request(const std::vector<std::string>& arguments, std::string* reply) const;

 private:
  std::filesystem::path m_busDirectory;
};

}  // namespace jxsim
