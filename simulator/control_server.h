// The control socket of a running jx740-sim: a Unix stream socket in the bus directory
// through which `jx740-sim plug`, `list`, ... reach the server. One request per connection:
// the client sends its arguments, each ended by a zero byte, and shuts down its sending
// side; the server answers with a text and closes. Only the owner may connect: the socket
// is mode 0600 and a peer with another user id is refused.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace jxsim {

class ControlServer {
 public:
  // Handles one request; gives the reply text and whether the request succeeded.
  using Handler =
      std::function<bool(const std::vector<std::string>& arguments, std::string* reply)>;

  static constexpr std::size_t kMaxRequest = 64 * 1024;
  static constexpr std::size_t kMaxArguments = 64;
  static constexpr const char* kSocketName = "jx740-sim.control";

  // The control socket of the bus `busDirectory`.
  static std::filesystem::path SocketPath(const std::filesystem::path& busDirectory);
  // Whether the bus directory is one the bridge library uses and no other user can tamper
  // with: a directory owned by this user, not writable by group or others, named directly or
  // through a symbolic link of this user's or root's. False with what is wrong in *error.
  static bool IsPrivateDirectory(const std::filesystem::path& busDirectory, std::string* error);

  ControlServer() = default;
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Binds the socket. False with a reason when another server answers on it (a second
  // server on the same bus) or it cannot be created; a socket left by a server that is
  // gone is replaced.
  bool Bind(const std::filesystem::path& busDirectory, std::string* error);
  // Serves requests on a thread of its own until Stop() or destruction.
  void Start(Handler handler);
  // Stops the thread and removes the socket.
  void Stop();

 private:
  void Run();
  void Serve(int client);

  int m_listenFd = -1;
  int m_stopFd = -1;
  std::filesystem::path m_path;
  Handler m_handler;
  std::thread m_thread;
};

}  // namespace jxsim
