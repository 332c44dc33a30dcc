// The client side of the control socket (see control_server.h).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace jxsim {

class ControlClient {
 public:
  explicit ControlClient(std::filesystem::path busDirectory)
      : m_busDirectory(std::move(busDirectory)) {}

  // Sends one request and waits up to 10 s for the answer. True when the server carried it
  // out; `reply` holds its text (the reason when it refused). False with `reply` set to a
  // reason also when no server answers.
  bool Request(const std::vector<std::string>& arguments, std::string* reply) const;

 private:
  std::filesystem::path m_busDirectory;
};

}  // namespace jxsim
