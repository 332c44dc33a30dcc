// The control socket of a running jx740-sim: a Unix stream socket in the bus directory
// through which `jx740-sim plug`, `list`, ... reach the server. One request per connection:
// the client sends its arguments, each ended by a zero byte, and shuts down its sending
// side; the server answers with a text and closes. Only the owner may connect: the socket
// is mode 0600 and a peer with another user id is refused.
//
// Clients are served side by side: one thread receives every request, each with its own
// deadline, and each request is carried out on a thread of its own, so that neither an idle
// client nor a long request (a plug of a large HEX file) holds up another.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <string>
#include <thread>
#include <vector>

namespace jxsim {

class ControlServer {
 public:
  // Handles one request; gives the reply text and whether the request succeeded. Called on
  // a thread of its own for each request; several may run at once.
  using Handler =
      std::function<bool(const std::vector<std::string>& arguments, std::string* reply)>;

  static constexpr std::size_t kMaxRequest = 64 * 1024;
  static constexpr std::size_t kMaxArguments = 64;
  // Connections whose request is still being received. One more ends the oldest of them
  // ("ERROR too many connections"), so that idle connections can neither use up the
  // descriptors nor lock a new client out.
  static constexpr std::size_t kMaxConnections = 32;
  // Requests carried out at once; one more is refused ("ERROR too many requests at once").
  static constexpr std::size_t kMaxRunningRequests = 16;
  // The time a client has to send its whole request.
  static constexpr std::chrono::milliseconds kRequestTimeout{2000};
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
  // A server that gives each client `requestTimeout` to send its request.
  explicit ControlServer(std::chrono::milliseconds requestTimeout)
      : m_requestTimeout(requestTimeout) {}

  // Binds the socket. False with a reason when another server answers on it (a second
  // server on the same bus) or it cannot be created; a socket left by a server that is
  // gone is replaced.
  bool Bind(const std::filesystem::path& busDirectory, std::string* error);
  // Serves requests on threads of its own until Stop() or destruction.
  void Start(Handler handler);
  // Answers every connection whose request is still being received "ERROR jx740-sim is
  // stopping" and ends it at once; waits for the requests being carried out to finish (a
  // handler is never cut short, so what it uses may be destroyed once Stop returns) and
  // answers them; then removes the socket.
  void Stop();

 private:
  struct Pending;
  // A request being carried out.
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void Run();
  void AcceptAll(std::vector<Pending>& pending);
  // Reads what the client sent; true when the connection has left `pending`.
  bool Receive(Pending& client);
  void Dispatch(int client, const std::string& request);
  void Handle(int client, const std::vector<std::string>& arguments);
  void JoinFinishedWorkers();

  std::chrono::milliseconds m_requestTimeout = kRequestTimeout;
  int m_listenFd = -1;
  int m_stopFd = -1;
  std::filesystem::path m_path;
  Handler m_handler;
  std::thread m_thread;
  std::list<Worker> m_workers;  // the serving thread's
};

}  // namespace jxsim
