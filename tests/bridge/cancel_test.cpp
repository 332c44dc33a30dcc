// Cancelling a pending read while the handle's I/O thread lags behind the device: output that
// has reached the handle's transport belongs to the read being cancelled, not to the next one.
// The I/O thread is held by its transport: the descriptor it watches is a gate the test never
// opens, so the device's output waits in the socket as it does when the machine is busy.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "device_handle.h"
#include "socket_transport.h"
#include "transfer_record.h"
#include "wait_until.h"

namespace jxtest {
namespace {

using jxbridge::DeviceHandle;
using jxbridge::SocketTransport;
using jxbridge::TransferRecord;
using jxbridge::Transport;

// A device-bus connection whose output only callers of the handle take: the I/O thread
// watches a gate that stays shut.
class HeldTransport : public Transport {
 public:
  explicit HeldTransport(int socket)
      : m_socket(socket), m_gate(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~HeldTransport() override { ::close(m_gate); }
  HeldTransport(const HeldTransport&) = delete;
  HeldTransport& operator=(const HeldTransport&) = delete;

  int Descriptor() const override { return m_gate; }
  ReadResult ReadSome(char* buffer, size_t size, size_t* count) override {
    return m_socket.ReadSome(buffer, size, count);
  }
  WriteResult Write(const char* data, size_t size,
                    std::chrono::steady_clock::time_point deadline) override {
    return m_socket.Write(data, size, deadline);
  }
  void Shutdown() override { m_socket.Shutdown(); }

 private:
  SocketTransport m_socket;
  int m_gate = -1;
};

class CancelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    m_hostSide = pair[0];
    m_device = pair[1];
    m_handle = std::make_unique<DeviceHandle>(1, std::make_unique<HeldTransport>(m_hostSide));
    ASSERT_TRUE(m_handle->Start());
  }
  void TearDown() override {
    m_handle.reset();
    ::close(m_device);
  }

  // The device answers, and the answer is in the handle's socket (not yet taken by anyone).
  void DeviceSends(const std::string& bytes) {
    ASSERT_EQ(::send(m_device, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ASSERT_TRUE(WaitUntil([&] {
      pollfd entry{m_hostSide, POLLIN, 0};
      return ::poll(&entry, 1, 0) == 1;
    }));
  }

  uint32_t Queued() {
    uint32_t bytes = 0;
    uint32_t status = 0;
    EXPECT_EQ(m_handle->CheckReceiveQueue(&bytes, &status), SI_SUCCESS);
    return bytes;
  }

  int m_hostSide = -1;  // owned by the transport
  int m_device = -1;
  std::unique_ptr<DeviceHandle> m_handle;
  TransferRecord m_record;
};

// Three requests in a row, each answered at once while the I/O thread is held: the wait of
// each runs out, and its cancel still collects its own reply, so no reply is lost and none is
// left over to be taken for the next one's.
TEST_F(CancelTest, ACancelCompletesTheReadWithTheReplyThatHasArrived) {
  for (const std::string reply : {"\x01", "\x02\x03", "\x04"}) {
    char buffer[8];
    uint32_t got = 0;
    ASSERT_EQ(m_handle->Read(buffer, sizeof buffer, &got, &m_record, 0), SI_IO_PENDING);
    DeviceSends(reply);
    EXPECT_EQ(m_record.Wait(-1, 0), 2) << "the I/O thread took the reply: it is not held";
    EXPECT_EQ(m_handle->Cancel(&m_record), SI_SUCCESS);
    ASSERT_EQ(m_record.Result(&got), SI_SUCCESS);
    EXPECT_EQ(std::string(buffer, got), reply);
    EXPECT_EQ(Queued(), 0u);
  }
}

TEST_F(CancelTest, ACancelWithNothingArrivedCancels) {
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  uint32_t got = 0;
  ASSERT_EQ(m_handle->Read(buffer, sizeof buffer, &got, &m_record, 0), SI_IO_PENDING);
  EXPECT_EQ(m_handle->Cancel(&m_record), SI_SUCCESS);
  EXPECT_EQ(m_record.Result(&got), SI_TRANSFER_CANCELLED);
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(8, '#'));
}

// A record destroyed with its read pending may have lost its buffer already: forgetting the
// read never writes into it, and what arrived stays for the next read.
TEST_F(CancelTest, ForgettingAReadLeavesItsBufferAloneAndTheOutputQueued) {
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  uint32_t got = 0;
  ASSERT_EQ(m_handle->Read(buffer, sizeof buffer, &got, &m_record, 0), SI_IO_PENDING);
  DeviceSends("ok");
  EXPECT_EQ(m_handle->Forget(&m_record), SI_SUCCESS);
  EXPECT_EQ(m_record.Result(&got), SI_TRANSFER_CANCELLED);
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(8, '#'));
  EXPECT_EQ(Queued(), 2u);
}

}  // namespace
}  // namespace jxtest
