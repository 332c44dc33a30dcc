// An open USB bridge through the handle the SI_* functions use, over a fake libusb: bulk
// packets read as a byte stream, time-outs, a pending read ended by a stop descriptor or by
// the device leaving, writes that the device does not take, and flushing.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <thread>

#include "device_handle.h"
#include "fake_usb.h"
#include "transfer_record.h"
#include "usb_backend.h"
#include "wait_until.h"

namespace jxtest {
namespace {

using jxbridge::DeviceHandle;
using jxbridge::TransferRecord;
using jxbridge::UsbApi;

// The time-out is long enough that a passing test never reaches it. A fault then shows as a
// time-out instead of a hang.
constexpr uint32_t kLongMs = 10000;

// Each test runs against one device on bus 1, port 2. It is listed, opened and wrapped in a
// DeviceHandle that has been started, so reads and writes go through the SI_* paths.
class UsbTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeUsb::Device device;
    device.info = {0x10C4, 0xEA61, 3, 2, 1, 5, {2}};
    m_usb = std::make_shared<FakeUsb>(std::vector<FakeUsb::Device>{device});
    m_backend = std::make_unique<jxbridge::UsbBackend>(m_usb);
    const auto listing = m_backend->List();
    ASSERT_EQ(listing.size(), 1u);
    SI_STATUS status = SI_SYSTEM_ERROR;
    auto transport = m_backend->Open(listing[0], &status);
    ASSERT_EQ(status, SI_SUCCESS);
    m_handle = std::make_unique<DeviceHandle>(1, std::move(transport));
    ASSERT_TRUE(m_handle->Start());
  }

  // The handle is released first, so the checks show that closing it ended the pending read
  // transfer and closed the device.
  void TearDown() override {
    m_handle.reset();
    EXPECT_EQ(m_usb->TransfersInFlight(), 0);
    EXPECT_EQ(m_usb->OpenHandles(), 0);
  }

  // Gives only the byte count of the receive queue; the status word is ignored.
  uint32_t Queued() {
    uint32_t bytes = 0;
    uint32_t status = 0;
    m_handle->CheckReceiveQueue(&bytes, &status);
    return bytes;
  }

  // Reads until `count` bytes came or a read fails.
  std::string ReadBytes(size_t count) {
    std::string got;
    char buffer[8192];
    while (got.size() < count) {
      uint32_t n = 0;
      if (m_handle->Read(buffer, sizeof buffer, &n, nullptr, kLongMs) != SI_SUCCESS) {
        break;
      }
      got.append(buffer, n);
    }
    return got;
  }

  std::shared_ptr<FakeUsb> m_usb;
  std::unique_ptr<jxbridge::UsbBackend> m_backend;
  std::unique_ptr<DeviceHandle> m_handle;
};

TEST_F(UsbTransportTest, BulkPacketsAreReadAsAByteStream) {
  const std::string full(64, 'p');
  std::string many;
  std::vector<std::string> manyPackets;
  for (int i = 0; i < 70; ++i) {  // more than one bulk read asks for
    manyPackets.push_back(std::string(64, static_cast<char>('A' + i % 26)));
    many += manyPackets.back();
  }
  // The trailing zero-length packet ends the last read: 70 packets of 64 bytes give 4480 bytes.
  manyPackets.push_back("");
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> feeds;  // fed one after the other
    std::string expected;
  } cases[] = {
      {"a full packet, then a short one", {{full, "end"}}, full + "end"},
      {"a zero-length packet ends a read", {{full, ""}, {"next"}}, full + "next"},
      {"only a zero-length packet", {{""}, {"z"}}, "z"},
      {"output longer than one read", {manyPackets}, many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& packets : c.feeds) {
      m_usb->Feed(0, packets);
    }
    EXPECT_EQ(ReadBytes(c.expected.size()), c.expected);
    // Nothing may be left queued after a case, so the next case starts from an empty stream.
    EXPECT_EQ(Queued(), 0u);
  }
}

TEST_F(UsbTransportTest, ReadTimesOutWithoutOutput) {
  char buffer[16];
  // n starts at 99 so that the check shows the time-out reset it to 0.
  uint32_t n = 99;
  EXPECT_EQ(m_handle->Read(buffer, sizeof buffer, &n, nullptr, 20), SI_READ_TIMED_OUT);
  EXPECT_EQ(n, 0u);
}

TEST_F(UsbTransportTest, PendingReadEndsByStopDescriptorOrByOutput) {
  TransferRecord record;
  char buffer[16];
  uint32_t n = 0;
  // A zero time-out together with a record starts the read and returns at once with SI_IO_PENDING.
  ASSERT_EQ(m_handle->Read(buffer, sizeof buffer, &n, &record, 0), SI_IO_PENDING);
  const int stop = ::eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(stop, 0);
  std::thread stopper([stop] {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stop, &one, sizeof one);
  });
  // Wait returns 1 when the stop descriptor becomes readable before the transfer finishes. The
  // read must then be cancelled, and its result reads as cancelled.
  EXPECT_EQ(record.Wait(stop, SI_INFINITE_TIMEOUT), 1);
  stopper.join();
  ::close(stop);
  EXPECT_EQ(m_handle->Cancel(&record), SI_SUCCESS);
  EXPECT_EQ(record.Result(&n), SI_TRANSFER_CANCELLED);

  ASSERT_EQ(m_handle->Read(buffer, sizeof buffer, &n, &record, 0), SI_IO_PENDING);
  m_usb->Feed(0, {"$OK\r\n"});
  // -1 passes no stop descriptor. Wait returns 0 when the transfer itself completes.
  EXPECT_EQ(record.Wait(-1, kLongMs), 0);
  ASSERT_EQ(record.Result(&n), SI_SUCCESS);
  EXPECT_EQ(std::string(buffer, n), "$OK\r\n");
}

TEST_F(UsbTransportTest, ADeviceThatLeavesEndsEveryWait) {
  // Output that came before it left is still read first.
  m_usb->Feed(0, {"last"});
  // The test waits until the bytes are queued, so that they are already held when the device
  // leaves.
  ASSERT_TRUE(WaitUntil([&] { return Queued() == 4; }));
  m_usb->Unplug(0);
  EXPECT_EQ(ReadBytes(4), "last");

  char buffer[16];
  uint32_t n = 0;
  TransferRecord record;
  const SI_STATUS started = m_handle->Read(buffer, sizeof buffer, &n, &record, 0);
  // After the device has left, a read may fail at once or start pending. Either way its result is
  // SI_READ_ERROR.
  if (started == SI_IO_PENDING) {
    EXPECT_EQ(record.Wait(-1, kLongMs), 0);
  }
  EXPECT_EQ(record.Result(&n), SI_READ_ERROR);
  EXPECT_EQ(m_handle->Read(buffer, sizeof buffer, &n, nullptr, kLongMs), SI_READ_ERROR);
  EXPECT_EQ(m_handle->Write("x", 1, &n, nullptr, kLongMs), SI_WRITE_ERROR);
}

TEST_F(UsbTransportTest, PendingReadFailsWhenTheDeviceLeavesMidRead) {
  TransferRecord record;
  char buffer[16];
  uint32_t n = 0;
  ASSERT_EQ(m_handle->Read(buffer, sizeof buffer, &n, &record, 0), SI_IO_PENDING);
  m_usb->Unplug(0);
  EXPECT_EQ(record.Wait(-1, kLongMs), 0);
  EXPECT_EQ(record.Result(&n), SI_READ_ERROR);
}

TEST_F(UsbTransportTest, WritesAreOneTransferEachAndEndByTimeOutOrClose) {
  uint32_t n = 0;
  ASSERT_EQ(m_handle->Write("$QDI:1\r\n", 8, &n, nullptr, kLongMs), SI_SUCCESS);
  EXPECT_EQ(n, 8u);
  // Each Write is a single transfer, so Written lists the two writes separately.
  ASSERT_EQ(m_handle->Write("\r\n", 2, &n, nullptr, SI_INFINITE_TIMEOUT), SI_SUCCESS);
  EXPECT_EQ(m_usb->Written(0), (std::vector<std::string>{"$QDI:1\r\n", "\r\n"}));

  // A device that does not take the bytes: the write time-out, then a close end the wait.
  m_usb->HoldWrites(true);
  // The 20 ms write time-out cancels the transfer and reports 0 bytes written. Only the standing
  // read then stays in flight.
  EXPECT_EQ(m_handle->Write("slow", 4, &n, nullptr, 20), SI_WRITE_TIMED_OUT);
  EXPECT_EQ(n, 0u);
  ASSERT_TRUE(WaitUntil([&] { return m_usb->TransfersInFlight() == 1; }));  // the read only

  SI_STATUS blocked = SI_SUCCESS;
  std::thread writer([&] {
    uint32_t written = 0;
    blocked = m_handle->Write("stuck", 5, &written, nullptr, SI_INFINITE_TIMEOUT);
  });
  ASSERT_TRUE(WaitUntil([&] { return m_usb->TransfersInFlight() == 2; }));
  // Close ends a write that waits with no time-out and makes it return SI_WRITE_ERROR.
  m_handle->Close();
  writer.join();
  EXPECT_EQ(blocked, SI_WRITE_ERROR);
}

// The bridge ends a transfer at a packet shorter than a full one: a write of whole 64-byte
// packets is followed by a zero-length packet, or the device would join it with the next write.
TEST_F(UsbTransportTest, AWriteOfWholePacketsEndsWithAZeroLengthPacket) {
  struct Case {
    size_t size;
    bool zeroLengthPacket;
  } cases[] = {{1, false}, {63, false}, {64, true}, {65, false}, {128, true}, {4096, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string bytes(c.size, 'w');
    std::vector<std::string> expected = {bytes};
    if (c.zeroLengthPacket) {
      expected.emplace_back();
    }
    // Packets written before this case are skipped, so only this write's packets are compared.
    const size_t before = m_usb->Written(0).size();
    uint32_t n = 0;
    ASSERT_EQ(m_handle->Write(bytes.data(), static_cast<uint32_t>(c.size), &n, nullptr, kLongMs),
              SI_SUCCESS);
    EXPECT_EQ(n, c.size);
    const std::vector<std::string> written = m_usb->Written(0);
    EXPECT_EQ(std::vector<std::string>(written.begin() + static_cast<long>(before), written.end()),
              expected);
  }
}

TEST_F(UsbTransportTest, FlushTellsTheDeviceAndDropsWhatCame) {
  m_usb->Feed(0, {"stale"});
  ASSERT_TRUE(WaitUntil([&] { return Queued() == 5; }));
  m_usb->ClearLog();
  // Flush(true) drops the 5 queued bytes and sends the same single control request that a
  // transport flush sends. Bytes fed afterwards are read as usual.
  EXPECT_EQ(m_handle->Flush(true), SI_SUCCESS);
  EXPECT_EQ(Queued(), 0u);
  EXPECT_EQ(m_usb->Log(), (std::vector<std::string>{"control 40 02 0001 0"}));
  m_usb->Feed(0, {"fresh"});
  EXPECT_EQ(ReadBytes(5), "fresh");
}

}  // namespace
}  // namespace jxtest
