// The bus server's side of the device bus: files and modes, names, stale and live sockets,
// message limits, slow readers and the order of posted tasks.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "bus_fixture.h"

namespace jxtest {
namespace {

// Uses lstat so that a symlink is reported as itself rather than as its target. The 07777 mask
// drops the file-type bits but keeps setuid, setgid and sticky, so a check against 0700 also
// proves that none of those bits is set. If lstat fails, the zeroed struct gives 0.
mode_t ModeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A client of our own, below the bridge library: it sends what the library never would.
class RawClient {
 public:
  // SOCK_SEQPACKET keeps message boundaries: each Send is one message and each recv returns at
  // most one, which is what the empty and oversized sends below depend on. The zeroed sockaddr_un
  // plus the size-1 copy keep sun_path NUL-terminated.
  explicit RawClient(const std::filesystem::path& socket) {
    m_fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  ~RawClient() { ::close(m_fd); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void Send(const std::string& bytes) {
    // MSG_NOSIGNAL makes a write to a peer that has closed fail with an error instead of raising
    // SIGPIPE in the test process.
    EXPECT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // One message, waiting for it.
  std::string Receive() {
    // 8192 is twice the largest message the server accepts, so an accepted message is never cut
    // short. End of file and errors both give an empty string, which is how the end-of-file check
    // at the bottom works.
    std::string buffer(8192, '\0');
    const ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
    return n > 0 ? buffer.substr(0, static_cast<size_t>(n)) : std::string();
  }
  // Every message there now.
  std::string ReceiveAll() {
    std::string all;
    std::string buffer(8192, '\0');
    for (;;) {
      // MSG_DONTWAIT makes the loop stop at the first empty queue (EAGAIN) or at end of file. The
      // message boundaries are lost in the joined result, so callers match on content only.
      const ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n <= 0) {
        return all;
      }
      all.append(buffer.data(), static_cast<size_t>(n));
    }
  }

 private:
  int m_fd = -1;
};

using BusServerTest = BusTest;

// Attach creates each missing directory level, both "a" and "a/b", with mode 0700, and each
// attached device gets a .json and a .sock file with mode 0600.
TEST_F(BusServerTest, MakesPrivateDirectoryAndFilesAndRemovesThemOnDetach) {
  const auto nested = m_root / "a" / "b";
  jxsim::BusServer server(nested);
  EXPECT_EQ(ModeOf(m_root / "a"), 0700u);
  EXPECT_EQ(ModeOf(nested), 0700u);
  ASSERT_TRUE(server.Attach("amp", {}, std::make_shared<ScriptedDevice>()));
  EXPECT_EQ(ModeOf(nested / "amp.json"), 0600u);
  EXPECT_EQ(ModeOf(nested / "amp.sock"), 0600u);
  // Checks that amp.sock is a real socket and not a regular file with that name.
  EXPECT_TRUE(S_ISSOCK([&] {
    struct stat info {};
    ::lstat((nested / "amp.sock").c_str(), &info);
    return info.st_mode;
  }()));
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(nested)) {
    files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"amp.json", "amp.sock"}));  // no temporaries left

  // Detach removes both files. A second Detach of a name that is no longer attached must not fail.
  server.Detach("amp");
  EXPECT_TRUE(std::filesystem::is_empty(nested));
  EXPECT_FALSE(server.IsAttached("amp"));
  server.Detach("amp");  // harmless
}

TEST_F(BusServerTest, RefusesBadNamesAndLiveSocketsAndReplacesStaleOnes) {
  std::string error;
  auto device = std::make_shared<ScriptedDevice>();
  for (const std::string& name :
       std::vector<std::string>{"", "a b", "a/b", "..\xC3\xA9", std::string(65, 'x')}) {
    EXPECT_FALSE(m_server->Attach(name, {}, device, &error)) << name;
  }
  EXPECT_TRUE(m_server->Attach(std::string(64, 'x'), {}, device, &error)) << error;
  ASSERT_TRUE(m_server->Attach("amp", {}, device, &error)) << error;
  // A name already attached on the same server is refused.
  EXPECT_FALSE(m_server->Attach("amp", {}, device, &error));

  // Another server on the same bus: the live device is left alone.
  jxsim::BusServer second(m_bus);
  EXPECT_FALSE(second.Attach("amp", {}, device, &error));
  EXPECT_NE(error.find("running"), std::string::npos) << error;
  EXPECT_TRUE(m_server->IsAttached("amp"));

  // A socket whose server is gone is replaced.
  { RawListener gone(m_bus / "stale.sock"); }
  // The leftover stale.sock accepts no connections, so Attach replaces it. The connection that
  // follows proves that the new socket is being served.
  EXPECT_TRUE(second.Attach("stale", {}, device, &error)) << error;
  RawClient client(m_bus / "stale.sock");
  EXPECT_TRUE(WaitUntil([&] { return second.ConnectionsOpen("stale") == 1; }));

  // A regular file that only carries the .sock name is never replaced: Attach fails and the file
  // stays.
  WriteFile(m_bus / "file.sock", "x");
  EXPECT_FALSE(second.Attach("file", {}, device, &error));
  EXPECT_TRUE(std::filesystem::exists(m_bus / "file.sock"));
}

TEST_F(BusServerTest, DropsEmptyAndOversizedMessagesAndKeepsTheConnection) {
  auto device = AttachEcho("amp");
  RawClient client(m_bus / "amp.sock");
  // The empty message and the 4097-byte one are dropped without closing the connection, while
  // exactly 4096 bytes goes through. The echo device therefore sees only two transfers.
  client.Send("");
  client.Send(std::string(4097, 'x'));
  client.Send(std::string(4096, 'y'));
  client.Send("ok");
  EXPECT_EQ(client.Receive(), std::string(4096, 'y'));
  EXPECT_EQ(client.Receive(), "ok");
  EXPECT_EQ(device->Transfers().size(), 2u);
  EXPECT_EQ(m_server->ConnectionsOpen("amp"), 1);
}

TEST_F(BusServerTest, SlowReaderCostsAtMostOneMebibyteAndGetsTheNewest) {
  // 2^20 = 1,048,576 bytes, the most output the server may hold for one connection.
  constexpr size_t kCap = size_t{1} << 20;
  AttachScripted("flood");
  auto echo = AttachEcho("other");
  RawClient slow(m_bus / "flood.sock");
  ASSERT_TRUE(WaitUntil([&] { return m_server->ConnectionsOpen("flood") == 1; }));

  std::string burst;
  // 768 blocks of 4096 bytes make 3,145,728 bytes, three times the cap. Each block is filled with
  // one letter chosen by its index mod 26.
  for (int message = 0; message < 768; ++message) {
    burst.append(4096, static_cast<char>('a' + message % 26));
  }
  // Marks the very end of the burst so the reader can tell when the newest bytes have arrived.
  burst.replace(burst.size() - 4, 4, "LAST");
  m_server->Send("flood", burst);
  // The queue stays bounded even though the reader has taken nothing yet.
  EXPECT_LE(m_server->QueuedOutput("flood"), kCap);

  // The server thread still serves everyone else.
  RawClient other(m_bus / "other.sock");
  other.Send("ping");
  EXPECT_EQ(other.Receive(), "ping");

  std::string received;
  ASSERT_TRUE(WaitUntil([&] {
    received += slow.ReceiveAll();
    return received.ends_with("LAST");
  }));
  // Older output was dropped, because fewer bytes arrive than were sent. At least the cap arrives,
  // and what arrives ends with exactly the last kCap bytes of the burst, so the newest data is
  // what is kept.
  EXPECT_LT(received.size(), burst.size());
  EXPECT_GE(received.size(), kCap);
  EXPECT_TRUE(received.ends_with(burst.substr(burst.size() - kCap)));
}

TEST_F(BusServerTest, SurvivesClientsThatVanish) {
  auto device = AttachEcho("amp");
  // Each client sends one message and is destroyed, closing its socket, before the echo can be
  // read back.
  for (int i = 0; i < 20; ++i) {
    RawClient client(m_bus / "amp.sock");
    client.Send("unanswered");
  }
  // What each sent before going still reaches the device, though the echo could not go back.
  ASSERT_TRUE(WaitUntil([&] { return device->Transfers().size() == 20; }));
  // Sending when the device has no open connection must not disturb the server.
  m_server->Send("amp", "to nobody");
  RawClient client(m_bus / "amp.sock");
  client.Send("still here");
  EXPECT_EQ(client.Receive(), "still here");
}

TEST_F(BusServerTest, HostThatWritesAndClosesWithOutputUnreadLosesNoMessage) {
  auto device = AttachScripted("amp");
  auto client = std::make_unique<RawClient>(m_bus / "amp.sock");
  ASSERT_TRUE(WaitUntil([&] { return m_server->ConnectionsOpen("amp") == 1; }));
  m_server->Send("amp", "never read");

  // The server thread is held while the host writes and closes, so that every message is
  // still queued when the close is seen.
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  bool release = false;
  // A zero-delay posted task runs on the server thread. It signals `holding` and then blocks until
  // `release`, so the server cannot read or notice the close until this test lets it go.
  m_server->Post(std::chrono::microseconds(0), [&] {
    std::unique_lock lock(mutex);
    holding = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock lock(mutex);
    // Waiting here ensures that the sends below happen while the server thread is inside the task.
    changed.wait(lock, [&] { return holding; });
  }
  std::vector<std::string> sent;
  for (int i = 0; i < 200; ++i) {
    sent.push_back("$SVI:" + std::to_string(i) + "\r\n");
    client->Send(sent.back());
  }
  // Closes while the "never read" output is still queued. The server must still pass on all 200
  // queued messages, in order, before dropping the connection.
  client.reset();
  {
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  }
  // The connection count reaching 0 shows that the close was handled, and only after that are the
  // transfers compared.
  ASSERT_TRUE(WaitUntil([&] { return m_server->ConnectionsOpen("amp") == 0; }));
  EXPECT_EQ(device->Transfers(), sent);
}

TEST_F(BusServerTest, PostedTasksRunInOrderOnTheServerThread) {
  std::mutex mutex;
  std::vector<int> order;
  auto record = [&](int value) {
    // `value` is captured by copy because each loop's `i` is gone by the time the task runs.
    // `order` is shared with the server thread, hence the mutex.
    return [&, value] {
      std::lock_guard lock(mutex);
      order.push_back(value);
    };
  };
  // The posting order is 3 (20 ms), 1 (0), 2 (0), 4 (20 ms). The expected order 1, 2, 3, 4 means
  // that zero-delay tasks run first and that tasks due at the same time keep their posting order.
  m_server->Post(std::chrono::milliseconds(20), record(3));
  for (int i = 0; i < 2; ++i) {
    m_server->Post(std::chrono::microseconds(0), record(i + 1));
  }
  m_server->Post(std::chrono::milliseconds(20), record(4));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return order.size() == 4;
  }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(BusServerTest, ADeviceMayDetachItselfFromItsHandler) {
  jxsim::BusServer* server = m_server.get();
  // The handler runs on the server thread and calls Send and then Detach on the same server from
  // inside the device's own handler.
  auto device = AttachScripted("amp", [server](std::string_view bytes) {
    if (bytes == "leave") {
      server->Send("amp", "bye");
      server->Detach("amp");
    }
  });
  RawClient client(m_bus / "amp.sock");
  client.Send("leave");
  // "bye", queued before Detach, still reaches the client. Only after it does the connection
  // close, which shows as an empty Receive.
  EXPECT_EQ(client.Receive(), "bye");
  EXPECT_EQ(client.Receive(), "");  // end of file
  EXPECT_FALSE(std::filesystem::exists(m_bus / "amp.sock"));
  EXPECT_FALSE(std::filesystem::exists(m_bus / "amp.json"));
}

}  // namespace
}  // namespace jxtest
