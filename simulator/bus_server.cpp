/*
 * Implements BusServer with one epoll thread that watches an eventfd (id 0), one listening
 * SOCK_SEQPACKET socket per attached device and every accepted connection, each registered under a
 * 64-bit id taken from one shared counter. A single mutex guards the device, connection, listener
 * and timer tables. Public methods take it from any thread, change the tables and write the
 * eventfd so that the thread recomputes its wait. Incoming messages are read under the lock but
 * passed to the device's OnTransfer with the lock released, so a handler may call Send, Post or
 * Detach. Output goes into per-connection queues that are flushed at once and again on EPOLLOUT,
 * and posted tasks wait in a min-heap that is run after each round of events.
 */
#include "bus_server.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <queue>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace jxsim {

namespace {

// The largest message in either direction: the receive buffer's size, and the piece size Send cuts
// output into.
constexpr size_t kMaxMessage = 4096;
// 1 MiB (1048576 bytes). With full 4096-byte pieces, 256 fit; queuing a 257th brings the total to
// 1052672, so Send drops the oldest piece.
constexpr size_t kMaxQueuedPerConnection = size_t{1} << 20;
// Messages taken from one connection per wake-up, so that a busy client cannot starve the
// others or the timers.
constexpr int kMessagesPerWake = 64;

using Clock = std::chrono::steady_clock;

// Reads errno when called, so it must run before anything else that can change errno.
std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Appends the JSON string literal for `text`. Bytes that are not valid UTF-8 become U+FFFD so
// that the file is always UTF-8, as readers expect.
void AppendJsonString(std::string& out, std::string_view text) {
  // Each byte below 0x80 is handled on its own. A lead byte at or above 0x80 starts a multi-byte
  // check, and `i` only moves past the whole sequence when every byte of it is valid.
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
      out += escaped;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      // A byte that is neither a 2-, 3- nor 4-byte lead (a lone continuation byte 0x80..0xBF, or
      // 0xF8 and up) leaves length at 0. It is then replaced on its own.
      size_t length = 0;
      uint32_t lowest = 0;
      if ((c & 0xE0) == 0xC0) {
        length = 2;
        lowest = 0x80;
      } else if ((c & 0xF0) == 0xE0) {
        length = 3;
        lowest = 0x800;
      } else if ((c & 0xF8) == 0xF0) {
        length = 4;
        lowest = 0x10000;
      }
      bool valid = length != 0 && i + length <= text.size();
      // Masks off the lead marker bits. For 0xC3 with length 2 the mask is 0x7F >> 2 = 0x1F, so
      // the code starts at 0x03. The continuation byte 0xA9 then gives (0x03 << 6) | 0x29 = 0xE9,
      // which is at least 0x80 and is kept.
      uint32_t code = valid ? (c & (0x7F >> length)) : 0;
      for (size_t k = 1; valid && k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        valid = (next & 0xC0) == 0x80;
        code = (code << 6) | (next & 0x3F);
      }
      // Rejects overlong forms, values past U+10FFFF and surrogates. For example, 0xC0 0x80
      // decodes to 0, which is below 0x80. It becomes one replacement for 0xC0, and the lone 0x80
      // that follows gets another.
      valid = valid && code >= lowest && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
      if (valid) {
        out.append(text.substr(i, length));
        i += length;
      } else {
        // Only one byte is consumed, so the bytes after a bad lead are checked again from scratch.
        out += "\xEF\xBF\xBD";
        ++i;
      }
    }
  }
  out += '"';
}

// The members always appear in this fixed order, each on its own line. Every value is passed
// through AppendJsonString, so any byte content produces valid JSON.
std::string DeviceJson(const DeviceStrings& strings) {
  std::string json = "{\n";
  const std::pair<const char*, const std::string*> members[] = {
      {"serial", &strings.serial},
      {"description", &strings.description},
      {"link", &strings.link},
      {"vendor_id", &strings.vendorId},
      {"product_id", &strings.productId},
  };
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) {
      json += ",\n";
    }
    first = false;
    json += "  ";
    AppendJsonString(json, key);
    json += ": ";
    AppendJsonString(json, *value);
  }
  json += "\n}\n";
  return json;
}

// Always 12 hex digits: 8 from random_device and 4 from a process-wide counter. Two calls in the
// same process therefore differ even if the random values repeat.
std::string RandomSuffix() {
  static std::atomic<unsigned> counter{0};
  std::random_device device;
  char text[32];
  std::snprintf(text, sizeof text, "%08x%04x", device(), counter.fetch_add(1) & 0xFFFF);
  return text;
}

// The path and its terminating NUL must fit in sun_path. A path exactly sizeof sun_path long is
// refused because no room would be left for the NUL.
bool FillAddress(const std::filesystem::path& path, sockaddr_un& address) {
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) {
    return false;
  }
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// Creates `directory` and any missing parents with mode 0700 (whatever the umask).
void MakeDirectory(const std::filesystem::path& directory) {
  // An existing directory is accepted as it is, and its mode is not changed. Only directories this
  // function creates get 0700.
  struct stat info {};
  if (::stat(directory.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) {
      throw std::runtime_error(directory.string() + " exists and is not a directory");
    }
    return;
  }
  // Recursing on the parent first creates missing ancestors top-down. The self-parent check stops
  // at the root.
  if (directory.has_parent_path() && directory.parent_path() != directory) {
    MakeDirectory(directory.parent_path());
  }
  // EEXIST is tolerated in case another process created the directory between the stat and this
  // mkdir.
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error(ErrnoText("cannot create " + directory.string()));
  }
  ::chmod(directory.c_str(), 0700);
}

// Writes the file under a temporary name in the same directory and renames it into place,
// so that a reader never sees a half-written file.
bool WriteFileAtomically(const std::filesystem::path& target, const std::string& contents,
                         std::string* error) {
  // A leading dot and a mkstemp suffix keep the temporary file hidden and unique. It sits in the
  // target's own directory so that rename replaces the target in one step.
  std::string temporary =
      (target.parent_path() / ("." + target.filename().string() + ".tmp.XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    *error = ErrnoText("cannot create a file in the bus directory");
    return false;
  }
  ::fchmod(fd, 0600);
  size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A write returning 0 is treated as failure, which keeps the loop from spinning without
    // progress.
    if (n <= 0) {
      *error = ErrnoText("cannot write " + temporary);
      ::close(fd);
      ::unlink(temporary.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  // rename replaces any earlier NAME.json. On failure the temporary file is removed, so nothing is
  // left behind.
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    *error = ErrnoText("cannot rename to " + target.string());
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

// Results of ProbeSocket. Attach removes only Stale and refuses Live and NotASocket.
enum class SocketState { Missing, Stale, Live, NotASocket };

// What is at `path` now: a socket whose server is gone refuses connections.
SocketState ProbeSocket(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return SocketState::Missing;
  }
  if (!S_ISSOCK(info.st_mode)) {
    return SocketState::NotASocket;
  }
  // A path too long for sockaddr_un cannot be probed. It is reported as NotASocket, so Attach
  // refuses it instead of unlinking it.
  sockaddr_un address{};
  if (!FillAddress(path, address)) {
    return SocketState::NotASocket;
  }
  // The connect is non-blocking, so probing a live server whose backlog is full returns EAGAIN at
  // once instead of hanging. That error counts as Live.
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return SocketState::Live;  // cannot tell; never remove what might be alive
  }
  const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(fd);
  if (result == 0) {
    return SocketState::Live;
  }
  // A socket of another type that still listens answers EPROTOTYPE: alive, not ours to remove.
  return error == ECONNREFUSED || error == ENOENT ? SocketState::Stale : SocketState::Live;
}

}  // namespace

// Checks sources in order: a non-empty JX740_BUS_DIR, then XDG_RUNTIME_DIR plus "jx740-bus", then
// a per-user directory under /tmp named with the uid.
std::filesystem::path DefaultBusDirectory() {
  if (const char* bus = std::getenv("JX740_BUS_DIR"); bus != nullptr && *bus != '\0') {
    return bus;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) {
    return std::filesystem::path(runtime) / "jx740-bus";
  }
  return "/tmp/jx740-bus-" + std::to_string(::getuid());
}

// Names go straight into NAME.sock and NAME.json. With '/' excluded, both stay single entries in
// the bus directory.
bool IsValidDeviceName(std::string_view name) {
  if (name.empty() || name.size() > 64) {
    return false;
  }
  for (const char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) {
      return false;
    }
  }
  return true;
}

// Every field below `mutex` is guarded by it. `directory`, `epollFd` and `wakeFd` are set before
// the thread starts and never change afterwards.
struct BusServer::Impl {
  // One accepted host connection. The invariant is that queuedBytes is the sum of the sizes in
  // queue.
  struct Connection {
    int fd = -1;
    std::string device;
    std::deque<std::string> queue;
    size_t queuedBytes = 0;
    // Mirrors what is registered with epoll, so FlushConnection only calls epoll_ctl when interest
    // actually changes.
    bool wantsOutput = false;  // EPOLLOUT armed
    bool broken = false;       // sending failed: the host has gone
  };

  // One attached device. `connections` lists the ids of its open Connection entries, and
  // `accepted` only grows until the device is detached.
  struct Device {
    std::shared_ptr<BusDevice> handler;
    int listenFd = -1;
    uint64_t listenId = 0;
    std::vector<uint64_t> connections;
    int accepted = 0;
  };

  struct Timer {
    Clock::time_point due;
    uint64_t sequence = 0;
    std::function<void()> task;
    // Paired with std::greater, this makes the heap a min-heap on due time. Equal due times fall
    // back to posting order through `sequence`.
    bool operator>(const Timer& other) const {
      return due != other.due ? due > other.due : sequence > other.sequence;
    }
  };

  std::filesystem::path directory;
  int epollFd = -1;
  int wakeFd = -1;
  std::thread thread;
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;
  std::map<std::string, Device> devices;
  std::map<uint64_t, Connection> connections;
  std::map<uint64_t, std::string> listeners;  // listen id -> device name
  std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers;
  // Listener and connection ids come from this one counter, so they never collide. The `listeners`
  // map is what tells the two kinds apart in Run.
  uint64_t nextId = 1;  // 0 is the wake-up descriptor
  uint64_t nextSequence = 0;

  // Adds 1 to the eventfd counter, which makes it readable and interrupts epoll_wait. If the
  // counter is already high, the write's result is ignored.
  void Wake() const {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
  }

  // Caller holds the mutex.
  void CloseConnection(uint64_t id) {
    // Unknown ids are ignored, so closing the same id twice is harmless.
    auto it = connections.find(id);
    if (it == connections.end()) {
      return;
    }
    ::epoll_ctl(epollFd, EPOLL_CTL_DEL, it->second.fd, nullptr);
    ::close(it->second.fd);
    if (auto device = devices.find(it->second.device); device != devices.end()) {
      // Also drops the id from the device's list, keeping Device::connections and the connection
      // table in step.
      std::erase(device->second.connections, id);
    }
    connections.erase(it);
  }

  // Caller holds the mutex. Sends what the socket takes now; keeps the rest queued and asks
  // for a wake-up when the socket has room again.
  void FlushConnection(uint64_t id) {
    auto it = connections.find(id);
    if (it == connections.end()) {
      return;
    }
    Connection& connection = it->second;
    // Sends whole messages from the front of the queue. SOCK_SEQPACKET either takes a whole
    // message or fails with EAGAIN, so a message is only popped once the socket has accepted it.
    while (!connection.queue.empty()) {
      const std::string& message = connection.queue.front();
      const ssize_t n =
          ::send(connection.fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      }
      if (n < 0) {
        // The host has gone. Its connection is closed by the reading side, once the messages it
        // sent before going have been delivered; until then its output is thrown away.
        connection.broken = true;
        connection.queue.clear();
        connection.queuedBytes = 0;
        break;
      }
      connection.queuedBytes -= message.size();
      connection.queue.pop_front();
    }
    // EPOLLOUT is armed only while data remains, so an idle writable socket does not wake the
    // thread again and again.
    const bool wantsOutput = !connection.queue.empty();
    if (wantsOutput != connection.wantsOutput) {
      connection.wantsOutput = wantsOutput;
      epoll_event event{};
      event.events = EPOLLIN | EPOLLRDHUP | (wantsOutput ? EPOLLOUT : 0u);
      event.data.u64 = id;
      ::epoll_ctl(epollFd, EPOLL_CTL_MOD, connection.fd, &event);
    }
  }

  // Caller holds the mutex.
  void DetachLocked(const std::string& name, std::shared_ptr<BusDevice>& released) {
    // Unknown names return without touching `released`, which is what makes Detach harmless for
    // names that are not attached.
    auto it = devices.find(name);
    if (it == devices.end()) {
      return;
    }
    ::unlink((directory / (name + ".sock")).c_str());
    ::unlink((directory / (name + ".json")).c_str());
    Device& device = it->second;
    ::epoll_ctl(epollFd, EPOLL_CTL_DEL, device.listenFd, nullptr);
    ::close(device.listenFd);
    listeners.erase(device.listenId);
    // Iterates over a copy because CloseConnection erases ids from device.connections.
    for (const uint64_t id : std::vector<uint64_t>(device.connections)) {
      // Output already sent stays readable by the host before its end-of-file; whatever the
      // socket still takes now goes with it.
      FlushConnection(id);
      CloseConnection(id);
    }
    // The handler is moved out rather than destroyed here, so the caller can release it after
    // unlocking.
    released = std::move(device.handler);
    devices.erase(it);
  }

  // Drains the accept backlog in one call. The loop ends at the first error other than EINTR or
  // ECONNABORTED, normally EAGAIN, because the listener is non-blocking.
  void Accept(uint64_t listenId) {
    std::lock_guard lock(mutex);
    auto listener = listeners.find(listenId);
    if (listener == listeners.end()) {
      return;
    }
    Device& device = devices.at(listener->second);
    for (;;) {
      const int fd = ::accept4(device.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) {
          continue;
        }
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          PauseListener(device, listener->second);
        }
        return;
      }
      const uint64_t id = nextId++;
      epoll_event event{};
      event.events = EPOLLIN | EPOLLRDHUP;
      event.data.u64 = id;
      // If the connection cannot be watched, it is closed and never counted in `accepted`.
      if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
        ::close(fd);
        continue;
      }
      connections[id] = Connection{fd, listener->second, {}, 0, false, false};
      device.connections.push_back(id);
      ++device.accepted;
    }
  }

  // Out of descriptors: a level-triggered listener would wake the thread without end, so it
  // sleeps for a while and is tried again. Caller holds the mutex.
  void PauseListener(Device& device, const std::string& name) {
    // events is left at 0, so the MOD keeps the listener registered but silences it until the
    // timer re-arms EPOLLIN.
    epoll_event event{};
    event.data.u64 = device.listenId;
    ::epoll_ctl(epollFd, EPOLL_CTL_MOD, device.listenFd, &event);
    const uint64_t listenId = device.listenId;
    timers.push(Timer{Clock::now() + std::chrono::milliseconds(100), nextSequence++,
                      [this, name, listenId] {
                        std::lock_guard lock(mutex);
                        auto it = devices.find(name);
                        // A detach, or a detach followed by a fresh attach under the same name,
                        // gives a new listenId or no device at all. In either case the stale timer
                        // does nothing.
                        if (it == devices.end() || it->second.listenId != listenId) {
                          return;
                        }
                        epoll_event again{};
                        again.events = EPOLLIN;
                        again.data.u64 = listenId;
                        ::epoll_ctl(epollFd, EPOLL_CTL_MOD, it->second.listenFd, &again);
                      }});
  }

  // Reads at most kMessagesPerWake messages, then returns to epoll. Unread messages keep the
  // level-triggered fd ready, so reading resumes on the next round.
  void Receive(uint64_t id, uint32_t events) {
    char buffer[kMaxMessage];
    for (int count = 0; count < kMessagesPerWake; ++count) {
      // A copy of the handler keeps the device alive through OnTransfer even if another thread
      // detaches it meanwhile.
      std::shared_ptr<BusDevice> handler;
      ssize_t n = 0;
      {
        std::lock_guard lock(mutex);
        auto it = connections.find(id);
        if (it == connections.end()) {
          return;
        }
        // MSG_TRUNC gives the message's real length, so that an oversized one is recognised.
        n = ::recv(it->second.fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0 && errno == EINTR) {
          continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          return;
        }
        // A zero-length read counts as end-of-file only when epoll reported a hang-up. The same
        // zero from a live peer is an empty message.
        if (n < 0 || (n == 0 && (events & (EPOLLRDHUP | EPOLLHUP)) != 0)) {
          CloseConnection(id);
          return;
        }
        if (n == 0) {
          // An empty message (the peer has not hung up): dropped. Come back through epoll so
          // that an end-of-file that follows is told apart by its hang-up flag.
          return;
        }
        // With MSG_TRUNC, n is the real length. A 5000-byte message fills the 4096-byte buffer,
        // returns 5000 and is skipped.
        if (static_cast<size_t>(n) > kMaxMessage) {
          continue;  // oversized: dropped, the connection stays
        }
        auto device = devices.find(it->second.device);
        if (device == devices.end()) {
          return;
        }
        handler = device->second.handler;
      }
      // Runs without the mutex, so OnTransfer may call Send, Post or Detach on this server without
      // deadlocking.
      RunGuarded([&] { handler->OnTransfer(std::string_view(buffer, static_cast<size_t>(n))); });
    }
  }

  // A device's fault must not take the whole bus down.
  template <typename F>
  static void RunGuarded(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bus server: a device handler failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "bus server: a device handler failed\n");
    }
  }

  // Runs one due task per lock. A task can post further tasks, and any task that is already due
  // runs in this same call.
  void RunDueTimers() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex);
        if (timers.empty() || timers.top().due > Clock::now()) {
          return;
        }
        // top() is const. The task is moved out through const_cast, which is fine because the
        // element is popped on the very next line.
        task = std::move(const_cast<Timer&>(timers.top()).task);
        timers.pop();
      }
      RunGuarded(task);
    }
  }

  // Returns -1, which makes epoll_wait block indefinitely, when no timer is pending. A Post or
  // PauseListener then wakes the thread through the eventfd.
  int MillisecondsToNextTimer() const {
    std::lock_guard lock(mutex);
    if (timers.empty()) {
      return -1;
    }
    const auto wait = timers.top().due - Clock::now();
    if (wait <= Clock::duration::zero()) {
      return 0;
    }
    // Rounded up, so that the thread never wakes just before the timer is due.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
  }

  void Run() {
    epoll_event events[64];
    // The stop flag is only checked between rounds. The destructor's Wake makes sure a blocked
    // epoll_wait returns so the flag is seen.
    while (!stopping.load()) {
      const int n = ::epoll_wait(epollFd, events, 64, MillisecondsToNextTimer());
      if (n < 0 && errno != EINTR) {
        std::fprintf(stderr, "bus server: %s\n", ErrnoText("epoll_wait").c_str());
        return;
      }
      for (int i = 0; i < n; ++i) {
        const uint64_t id = events[i].data.u64;
        if (id == 0) {
          uint64_t count = 0;
          // Reading resets the eventfd counter to zero, so it stops reporting readable until the
          // next Wake.
          [[maybe_unused]] const ssize_t r = ::read(wakeFd, &count, sizeof count);
          continue;
        }
        bool isListener = false;
        {
          std::lock_guard lock(mutex);
          isListener = listeners.count(id) != 0;
          // Pending output is flushed before input is read in the same round, so a host can drain
          // its queue while it is also sending.
          if (!isListener && (events[i].events & EPOLLOUT) != 0) {
            FlushConnection(id);
          }
        }
        if (isListener) {
          Accept(id);
        } else if ((events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
          Receive(id, events[i].events);
        }
      }
      // Timers run after every round, whether epoll returned because of events, a wake-up or a
      // timeout.
      RunDueTimers();
    }
  }
};

// If MakeDirectory throws, no descriptor or thread exists yet, so there is nothing to clean up.
BusServer::BusServer(std::filesystem::path directory) : m_impl(std::make_unique<Impl>()) {
  m_impl->directory = std::move(directory);
  MakeDirectory(m_impl->directory);
  m_impl->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
  m_impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_impl->epollFd < 0 || m_impl->wakeFd < 0) {
    const std::string error = ErrnoText("cannot start the bus server");
    if (m_impl->epollFd >= 0) {
      ::close(m_impl->epollFd);
    }
    if (m_impl->wakeFd >= 0) {
      ::close(m_impl->wakeFd);
    }
    throw std::runtime_error(error);
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = 0;
  ::epoll_ctl(m_impl->epollFd, EPOLL_CTL_ADD, m_impl->wakeFd, &event);
  // The thread captures the raw Impl pointer. This is valid because the destructor joins the
  // thread before m_impl is destroyed.
  m_impl->thread = std::thread([impl = m_impl.get()] { impl->Run(); });
}

BusServer::~BusServer() {
  // Devices are detached one by one under the lock. Their handlers are collected here so they can
  // be destroyed later, outside the lock and after the thread has stopped.
  std::vector<std::shared_ptr<BusDevice>> released;
  {
    std::lock_guard lock(m_impl->mutex);
    while (!m_impl->devices.empty()) {
      released.emplace_back();
      m_impl->DetachLocked(m_impl->devices.begin()->first, released.back());
    }
  }
  m_impl->stopping.store(true);
  m_impl->Wake();
  m_impl->thread.join();
  // Tasks may hold devices; they go before the descriptors do.
  while (!m_impl->timers.empty()) {
    m_impl->timers.pop();
  }
  released.clear();
  ::close(m_impl->wakeFd);
  ::close(m_impl->epollFd);
}

const std::filesystem::path& BusServer::Directory() const { return m_impl->directory; }

bool BusServer::Attach(const std::string& name, const DeviceStrings& strings,
                       std::shared_ptr<BusDevice> device, std::string* error) {
  std::string ignored;
  // Every failure writes a reason. When the caller passes no error pointer, the reason goes into a
  // local string and is discarded.
  std::string& reason = error != nullptr ? *error : ignored;
  if (!IsValidDeviceName(name)) {
    reason = "invalid device name '" + name + "' (1 to 64 of A-Z a-z 0-9 . _ -)";
    return false;
  }
  if (!device) {
    reason = "no device";
    return false;
  }
  // The lock is held for the whole attach, including the file writes. That makes the
  // duplicate-name check and the later insert one step with respect to other threads.
  std::lock_guard lock(m_impl->mutex);
  if (m_impl->devices.count(name) != 0) {
    reason = "device name '" + name + "' is already attached";
    return false;
  }
  const auto socketPath = m_impl->directory / (name + ".sock");
  const auto jsonPath = m_impl->directory / (name + ".json");
  sockaddr_un address{};
  if (!FillAddress(socketPath, address)) {
    reason = "bus directory path too long for a socket: " + socketPath.string();
    return false;
  }
  switch (ProbeSocket(socketPath)) {
    case SocketState::Live:
      reason = "a running server already serves '" + name + "' on " + m_impl->directory.string();
      return false;
    case SocketState::NotASocket:
      reason = socketPath.string() + " exists and is not a socket";
      return false;
    case SocketState::Stale:
      ::unlink(socketPath.c_str());
      break;
    case SocketState::Missing:
      break;
  }

  // NAME.json is written before the socket appears, so a host that sees NAME.sock can always read
  // the device's description.
  if (!WriteFileAtomically(jsonPath, DeviceJson(strings), &reason)) {
    return false;
  }

  // Bound and listening under a temporary name first, so that the socket takes connections
  // from the instant NAME.sock appears.
  // Short, whatever the device's name, so that it fits wherever the final name fits.
  const auto temporary = m_impl->directory / ("." + RandomSuffix() + ".tmp");
  sockaddr_un temporaryAddress{};
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // Undoes everything created so far: the socket, the temporary socket file and NAME.json. reason
  // is built from errno, so each caller must leave errno set by the failing call.
  auto fail = [&](const std::string& what) {
    reason = ErrnoText(what);
    if (fd >= 0) {
      ::close(fd);
    }
    ::unlink(temporary.c_str());
    ::unlink(jsonPath.c_str());
    return false;
  };
  if (fd < 0) {
    return fail("cannot create a socket");
  }
  if (!FillAddress(temporary, temporaryAddress)) {
    errno = ENAMETOOLONG;
    return fail("cannot bind " + temporary.string());
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&temporaryAddress), sizeof temporaryAddress) !=
      0) {
    return fail("cannot bind " + temporary.string());
  }
  if (::chmod(temporary.c_str(), 0600) != 0) {
    return fail("cannot set the mode of " + temporary.string());
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    return fail("cannot listen on " + temporary.string());
  }
  // rename publishes the listening socket under its final name in one step. It also replaces a
  // socket that another attach left there after the probe.
  if (::rename(temporary.c_str(), socketPath.c_str()) != 0) {
    return fail("cannot publish " + socketPath.string());
  }

  const uint64_t listenId = m_impl->nextId++;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = listenId;
  // A failure here happens after the rename, so NAME.sock itself is removed before `fail` cleans
  // up the rest.
  if (::epoll_ctl(m_impl->epollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
    ::unlink(socketPath.c_str());
    return fail("cannot watch " + socketPath.string());
  }
  Impl::Device entry;
  entry.handler = std::move(device);
  entry.listenFd = fd;
  entry.listenId = listenId;
  // The device and its listener become visible to the server thread in the same critical section.
  // An early EPOLLIN before this point waits for the lock in Run.
  m_impl->devices.emplace(name, std::move(entry));
  m_impl->listeners.emplace(listenId, name);
  return true;
}

void BusServer::Detach(const std::string& name) {
  std::shared_ptr<BusDevice> released;
  {
    std::lock_guard lock(m_impl->mutex);
    m_impl->DetachLocked(name, released);
  }
  // The device may be destroyed here, outside the lock, in case its destructor calls back.
}

bool BusServer::IsAttached(const std::string& name) const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->devices.count(name) != 0;
}

// Does nothing for an unknown name or empty output. Everything happens under the mutex, so pieces
// from concurrent Send calls never interleave inside one connection's queue.
void BusServer::Send(const std::string& name, std::string_view bytes) {
  std::lock_guard lock(m_impl->mutex);
  auto it = m_impl->devices.find(name);
  if (it == m_impl->devices.end()) {
    return;
  }
  // Longer output is cut into messages of the largest size a host accepts.
  for (size_t offset = 0; offset < bytes.size(); offset += kMaxMessage) {
    const std::string_view piece = bytes.substr(offset, kMaxMessage);
    for (const uint64_t id : std::vector<uint64_t>(it->second.connections)) {
      Impl::Connection& connection = m_impl->connections.at(id);
      // A broken connection takes no more output. It stays listed until Receive sees its end and
      // closes it.
      if (connection.broken) {
        continue;
      }
      connection.queue.emplace_back(piece);
      connection.queuedBytes += piece.size();
      // Drops from the front, so the most recent output survives. A single piece can never exceed
      // the 1 MiB cap, so the loop always leaves the new piece queued.
      while (connection.queuedBytes > kMaxQueuedPerConnection) {
        connection.queuedBytes -= connection.queue.front().size();
        connection.queue.pop_front();
      }
      m_impl->FlushConnection(id);
    }
  }
}

void BusServer::Post(std::chrono::microseconds delay, std::function<void()> task) {
  // An empty std::function is ignored rather than queued, so RunDueTimers never calls an empty
  // task.
  if (!task) {
    return;
  }
  {
    std::lock_guard lock(m_impl->mutex);
    m_impl->timers.push(
        Impl::Timer{Clock::now() + delay, m_impl->nextSequence++, std::move(task)});
  }
  // The wake-up makes the thread recompute its epoll timeout, which a new, earlier timer may have
  // shortened.
  m_impl->Wake();
}

int BusServer::ConnectionsAccepted(const std::string& name) const {
  std::lock_guard lock(m_impl->mutex);
  auto it = m_impl->devices.find(name);
  return it == m_impl->devices.end() ? 0 : it->second.accepted;
}

int BusServer::ConnectionsOpen(const std::string& name) const {
  std::lock_guard lock(m_impl->mutex);
  auto it = m_impl->devices.find(name);
  // Counts only connections the server thread has accepted and not yet closed.
  return it == m_impl->devices.end() ? 0 : static_cast<int>(it->second.connections.size());
}

size_t BusServer::QueuedOutput(const std::string& name) const {
  std::lock_guard lock(m_impl->mutex);
  auto it = m_impl->devices.find(name);
  if (it == m_impl->devices.end()) {
    return 0;
  }
  size_t total = 0;
  // Sums queuedBytes over the device's open connections. A broken connection contributes 0 because
  // its queue was cleared.
  for (const uint64_t id : it->second.connections) {
    total += m_impl->connections.at(id).queuedBytes;
  }
  return total;
}

}  // namespace jxsim
