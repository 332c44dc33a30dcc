#include "bus_server.h"

#include "bus_files.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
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
#include <stdexcept>
#include <thread>
#include <vector>

namespace jxsim {

namespace {

constexpr size_t kMaxMessage = 4096;
constexpr size_t kMaxQueuedPerConnection = size_t{1} << 20;
// Messages taken from one connection per wake-up, so that a busy client cannot starve the
// others or the timers.
constexpr int kMessagesPerWake = 64;

using Clock = std::chrono::steady_clock;

}  // namespace

std::filesystem::path DefaultBusDirectory() {
  if (const char* bus = std::getenv("JX740_BUS_DIR"); bus != nullptr && *bus != '\0') {
    return bus;
  }
  // An empty or relative runtime directory counts as unset: it would put the bus wherever
  // the program happens to run.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    return std::filesystem::path(runtime) / "jx740-bus";
  }
  return "/tmp/jx740-bus-" + std::to_string(::getuid());
}

struct BusServer::Impl {
  struct Connection {
    int fd = -1;
    std::string device;
    std::deque<std::string> queue;
    size_t queuedBytes = 0;
    bool wantsOutput = false;  // EPOLLOUT armed
    bool broken = false;       // sending failed: the host has gone
  };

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
  uint64_t nextId = 1;  // 0 is the wake-up descriptor
  uint64_t nextSequence = 0;

  void Wake() const {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
  }

  // Caller holds the mutex.
  void CloseConnection(uint64_t id) {
    auto it = connections.find(id);
    if (it == connections.end()) {
      return;
    }
    ::epoll_ctl(epollFd, EPOLL_CTL_DEL, it->second.fd, nullptr);
    ::close(it->second.fd);
    if (auto device = devices.find(it->second.device); device != devices.end()) {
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
    auto it = devices.find(name);
    if (it == devices.end()) {
      return;
    }
    BusFiles::Withdraw(directory, name);
    Device& device = it->second;
    ::epoll_ctl(epollFd, EPOLL_CTL_DEL, device.listenFd, nullptr);
    ::close(device.listenFd);
    listeners.erase(device.listenId);
    for (const uint64_t id : std::vector<uint64_t>(device.connections)) {
      // Output already sent stays readable by the host before its end-of-file; whatever the
      // socket still takes now goes with it.
      FlushConnection(id);
      CloseConnection(id);
    }
    released = std::move(device.handler);
    devices.erase(it);
  }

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
    epoll_event event{};
    event.data.u64 = device.listenId;
    ::epoll_ctl(epollFd, EPOLL_CTL_MOD, device.listenFd, &event);
    const uint64_t listenId = device.listenId;
    timers.push(Timer{Clock::now() + std::chrono::milliseconds(100), nextSequence++,
                      [this, name, listenId] {
                        std::lock_guard lock(mutex);
                        auto it = devices.find(name);
                        if (it == devices.end() || it->second.listenId != listenId) {
                          return;
                        }
                        epoll_event again{};
                        again.events = EPOLLIN;
                        again.data.u64 = listenId;
                        ::epoll_ctl(epollFd, EPOLL_CTL_MOD, it->second.listenFd, &again);
                      }});
  }

  void Receive(uint64_t id, uint32_t events) {
    char buffer[kMaxMessage];
    for (int count = 0; count < kMessagesPerWake; ++count) {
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
        if (n < 0 && errno == ECONNRESET) {
          // A host that closed with output unread reports that once; the messages it sent
          // before closing are still queued behind the error, and reach the device.
          continue;
        }
        if (n < 0 || (n == 0 && (events & (EPOLLRDHUP | EPOLLHUP)) != 0)) {
          CloseConnection(id);
          return;
        }
        if (n == 0) {
          // An empty message (the peer has not hung up): dropped. Come back through epoll so
          // that an end-of-file that follows is told apart by its hang-up flag.
          return;
        }
        if (static_cast<size_t>(n) > kMaxMessage) {
          continue;  // oversized: dropped, the connection stays
        }
        auto device = devices.find(it->second.device);
        if (device == devices.end()) {
          return;
        }
        handler = device->second.handler;
      }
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

  void RunDueTimers() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex);
        if (timers.empty() || timers.top().due > Clock::now()) {
          return;
        }
        task = std::move(const_cast<Timer&>(timers.top()).task);
        timers.pop();
      }
      RunGuarded(task);
    }
  }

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
    while (!stopping.load()) {
      const int n = ::epoll_wait(epollFd, events, 64, MillisecondsToNextTimer());
      if (n < 0 && errno != EINTR) {
        std::fprintf(stderr, "bus server: %s\n", std::strerror(errno));
        return;
      }
      for (int i = 0; i < n; ++i) {
        const uint64_t id = events[i].data.u64;
        if (id == 0) {
          uint64_t count = 0;
          [[maybe_unused]] const ssize_t r = ::read(wakeFd, &count, sizeof count);
          continue;
        }
        bool isListener = false;
        {
          std::lock_guard lock(mutex);
          isListener = listeners.count(id) != 0;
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
      RunDueTimers();
    }
  }
};

BusServer::BusServer(std::filesystem::path directory) : m_impl(std::make_unique<Impl>()) {
  m_impl->directory = std::move(directory);
  BusFiles::MakeDirectory(m_impl->directory);
  m_impl->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
  m_impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_impl->epollFd < 0 || m_impl->wakeFd < 0) {
    const std::string error = std::string("cannot start the bus server: ") + std::strerror(errno);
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
  m_impl->thread = std::thread([impl = m_impl.get()] { impl->Run(); });
}

BusServer::~BusServer() {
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

const std::filesystem::path& BusServer::Directory() const {
  return m_impl->directory;
}

bool BusServer::Attach(const std::string& name, const DeviceStrings& strings,
                       std::shared_ptr<BusDevice> device, std::string* error) {
  std::string ignored;
  std::string& reason = error != nullptr ? *error : ignored;
  if (!IsValidDeviceName(name)) {
    reason = "invalid device name '" + name + "' (1 to 64 of A-Z a-z 0-9 . _ -)";
    return false;
  }
  if (!device) {
    reason = "no device";
    return false;
  }
  std::lock_guard lock(m_impl->mutex);
  if (m_impl->devices.count(name) != 0) {
    reason = "device name '" + name + "' is already attached";
    return false;
  }
  const int fd = BusFiles::Publish(m_impl->directory, name, strings, &reason);
  if (fd < 0) {
    return false;
  }
  const uint64_t listenId = m_impl->nextId++;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = listenId;
  if (::epoll_ctl(m_impl->epollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
    reason = std::string("cannot watch the socket: ") + std::strerror(errno);
    BusFiles::Withdraw(m_impl->directory, name);
    ::close(fd);
    return false;
  }
  Impl::Device entry;
  entry.handler = std::move(device);
  entry.listenFd = fd;
  entry.listenId = listenId;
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
      if (connection.broken) {
        continue;
      }
      connection.queue.emplace_back(piece);
      connection.queuedBytes += piece.size();
      while (connection.queuedBytes > kMaxQueuedPerConnection) {
        connection.queuedBytes -= connection.queue.front().size();
        connection.queue.pop_front();
      }
      m_impl->FlushConnection(id);
    }
  }
}

void BusServer::Post(std::chrono::microseconds delay, std::function<void()> task) {
  if (!task) {
    return;
  }
  {
    std::lock_guard lock(m_impl->mutex);
    m_impl->timers.push(Impl::Timer{Clock::now() + delay, m_impl->nextSequence++, std::move(task)});
  }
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
  return it == m_impl->devices.end() ? 0 : static_cast<int>(it->second.connections.size());
}

size_t BusServer::QueuedOutput(const std::string& name) const {
  std::lock_guard lock(m_impl->mutex);
  auto it = m_impl->devices.find(name);
  if (it == m_impl->devices.end()) {
    return 0;
  }
  size_t total = 0;
  for (const uint64_t id : it->second.connections) {
    total += m_impl->connections.at(id).queuedBytes;
  }
  return total;
}

}  // namespace jxsim
