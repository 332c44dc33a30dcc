// Reading, writing, flushing and the receive queue of open handles, time-outs, shared access
// and a device that leaves the bus.
#include <thread>

#include "bus_fixture.h"

namespace jxtest {
namespace {

// Adds a receive-queue helper. Checking the queue also clears the overrun report, as the later
// tests show.
class TransferTest : public BusTest {
 protected:
  // Returns the byte count from SI_CheckRXQueue and passes the status out only when asked. Each
  // call counts as a check, so an overrun is seen by the first call that comes after it.
  uint32_t Queued(SI_HANDLE handle, uint32_t* status = nullptr) {
    uint32_t bytes = 0;
    uint32_t queueStatus = 0;
    EXPECT_EQ(SI_CheckRXQueue(handle, &bytes, &queueStatus), SI_SUCCESS);
    if (status != nullptr) {
      *status = queueStatus;
    }
    return bytes;
  }
};

// The device answers only a single exact eight-byte transfer, and it answers in two sends. The
// split first request reaches it as two transfers and gets no answer. The reply is 7 + 7 = 14
// bytes, so a 10-byte read gives "$QDI:1:KT2" and the next read gives the remaining "60\r\n".
TEST_F(TransferTest, EachWriteIsOneTransferAndOutputIsAByteStream) {
  jxsim::BusServer* server = m_server.get();
  auto device = AttachScripted("amp", [server](std::string_view bytes) {
    if (bytes == "$QDI:1\r\n") {
      server->Send("amp", "$QDI:1:");
      server->Send("amp", "KT260\r\n");
    }
  });
  SI_HANDLE handle = OpenDevice("amp");
  uint32_t written = 0;
  ASSERT_EQ(SI_Write(handle, "$QDI:1", 6, &written, nullptr), SI_SUCCESS);
  EXPECT_EQ(written, 6u);
  ASSERT_EQ(SI_Write(handle, "\r\n", 2, &written, nullptr), SI_SUCCESS);
  ASSERT_EQ(SI_Write(handle, "$QDI:1\r\n", 8, &written, nullptr), SI_SUCCESS);
  ASSERT_TRUE(WaitUntil([&] { return device->Transfers().size() == 3; }));
  EXPECT_EQ(device->Transfers(), (std::vector<std::string>{"$QDI:1", "\r\n", "$QDI:1\r\n"}));

  // The two device messages are joined, and read in pieces of the caller's size.
  ASSERT_TRUE(WaitUntil([&] { return Queued(handle) == 14; }));
  char buffer[64];
  uint32_t got = 0;
  ASSERT_EQ(SI_Read(handle, buffer, 10, &got, nullptr), SI_SUCCESS);
  EXPECT_EQ(std::string(buffer, got), "$QDI:1:KT2");
  ASSERT_EQ(SI_Read(handle, buffer, sizeof buffer, &got, nullptr), SI_SUCCESS);
  EXPECT_EQ(std::string(buffer, got), "60\r\n");

  // A write of exactly SI_MAX_WRITE_SIZE is accepted and arrives as one transfer.
  const std::string largest(SI_MAX_WRITE_SIZE, 'w');
  EXPECT_EQ(SI_Write(handle, largest.data(), SI_MAX_WRITE_SIZE, &written, nullptr), SI_SUCCESS);
  ASSERT_TRUE(WaitUntil([&] { return device->Transfers().size() == 4; }));
  EXPECT_EQ(device->Transfers().back(), largest);
}

// A length of zero or of SI_MAX_WRITE_SIZE + 1 is a bad length for a write. A zero-size read,
// however, is an invalid parameter.
TEST_F(TransferTest, RefusesBadArguments) {
  AttachEcho("amp");
  SI_HANDLE handle = OpenDevice("amp");
  char buffer[8];
  uint32_t count = 0;
  const std::string tooLong(SI_MAX_WRITE_SIZE + 1, 'x');
  EXPECT_EQ(SI_Write(handle, "x", 0, &count, nullptr), SI_INVALID_REQUEST_LENGTH);
  EXPECT_EQ(SI_Write(handle, tooLong.data(), SI_MAX_WRITE_SIZE + 1, &count, nullptr),
            SI_INVALID_REQUEST_LENGTH);
  EXPECT_EQ(SI_Write(handle, nullptr, 1, &count, nullptr), SI_INVALID_PARAMETER);
  EXPECT_EQ(SI_Read(handle, buffer, 0, &count, nullptr), SI_INVALID_PARAMETER);
  EXPECT_EQ(SI_Read(handle, buffer, 8, nullptr, nullptr), SI_INVALID_PARAMETER);
  EXPECT_EQ(SI_CheckRXQueue(handle, nullptr, &count), SI_INVALID_PARAMETER);

  // A pointer value that SI_Open never returned must be refused like null by every call.
  const SI_HANDLE unknown = reinterpret_cast<SI_HANDLE>(uintptr_t{0x7777});
  for (SI_HANDLE bad : {static_cast<SI_HANDLE>(nullptr), unknown}) {
    EXPECT_EQ(SI_Read(bad, buffer, 8, &count, nullptr), SI_INVALID_HANDLE);
    EXPECT_EQ(SI_Write(bad, "x", 1, &count, nullptr), SI_INVALID_HANDLE);
    EXPECT_EQ(SI_FlushBuffers(bad, 1, 1), SI_INVALID_HANDLE);
    EXPECT_EQ(SI_CheckRXQueue(bad, &count, &count), SI_INVALID_HANDLE);
    EXPECT_EQ(SI_Close(bad), SI_INVALID_HANDLE);
  }
  // The handle is closed by hand, so m_open is emptied. A closed handle is then refused, and so is
  // a second close.
  ASSERT_EQ(SI_Close(handle), SI_SUCCESS);
  m_open.clear();
  EXPECT_EQ(SI_Read(handle, buffer, 8, &count, nullptr), SI_INVALID_HANDLE);
  EXPECT_EQ(SI_Close(handle), SI_INVALID_HANDLE);
}

// Read 30 ms and write 20 ms, set on this thread and in force on another thread's handle. got
// starts at 99 to show that a time-out sets it to 0.
TEST_F(TransferTest, TimeoutsApplyToTheWholeProcess) {
  auto blocking = std::make_shared<BlockingDevice>();
  ASSERT_TRUE(m_server->Attach("stuck", {}, blocking));
  AttachScripted("silent");
  SI_HANDLE silent = OpenDevice("silent");
  SI_HANDLE stuck = OpenDevice("stuck");

  ASSERT_EQ(SI_SetTimeouts(30, 20), SI_SUCCESS);
  uint32_t readMs = 0;
  uint32_t writeMs = 0;
  ASSERT_EQ(SI_GetTimeouts(&readMs, &writeMs), SI_SUCCESS);
  EXPECT_EQ(readMs, 30u);
  EXPECT_EQ(writeMs, 20u);

  // Set here, in force on another thread's handle.
  std::thread reader([&] {
    char buffer[8];
    uint32_t got = 99;
    EXPECT_EQ(SI_Read(silent, buffer, sizeof buffer, &got, nullptr), SI_READ_TIMED_OUT);
    EXPECT_EQ(got, 0u);
  });
  reader.join();

  // A device that does not take its transfers: the socket fills and a write times out.
  const std::string block(SI_MAX_WRITE_SIZE, 'b');
  uint32_t written = 0;
  SI_STATUS status = SI_SUCCESS;
  for (int i = 0; i < 10000 && status == SI_SUCCESS; ++i) {
    status = SI_Write(stuck, block.data(), SI_MAX_WRITE_SIZE, &written, nullptr);
  }
  EXPECT_EQ(status, SI_WRITE_TIMED_OUT);
  EXPECT_EQ(written, 0u);
  blocking->Release();
}

// Flushing empties the receive queue and sets the status to SI_RX_NO_OVERRUN. The device's single
// transfer shows that flushing sent nothing to it, and a new round trip afterwards still works.
TEST_F(TransferTest, FlushDiscardsArrivedOutputOnly) {
  auto device = AttachEcho("amp");
  SI_HANDLE handle = OpenDevice("amp");
  uint32_t written = 0;
  ASSERT_EQ(SI_Write(handle, "old", 3, &written, nullptr), SI_SUCCESS);
  ASSERT_TRUE(WaitUntil([&] { return Queued(handle) == 3; }));
  uint32_t status = 0;
  EXPECT_EQ(Queued(handle, &status), 3u);
  EXPECT_EQ(status, static_cast<uint32_t>(SI_RX_READY));

  ASSERT_EQ(SI_FlushBuffers(handle, 1, 1), SI_SUCCESS);
  EXPECT_EQ(Queued(handle, &status), 0u);
  EXPECT_EQ(status, static_cast<uint32_t>(SI_RX_NO_OVERRUN));
  EXPECT_EQ(device->Transfers().size(), 1u);  // nothing went to the device

  ASSERT_EQ(SI_Write(handle, "new", 3, &written, nullptr), SI_SUCCESS);
  EXPECT_EQ(ReadBytes(handle, 3), "new");
}

// Each handle is its own connection, so ConnectionsOpen reaches 2. Waiting for the first transfer
// before writing the second fixes the echo order as "onetwo" on both handles.
TEST_F(TransferTest, TwoHandlesBothReceiveAndBothReachTheDevice) {
  auto device = AttachEcho("amp");
  SI_HANDLE first = OpenDevice("amp");
  SI_HANDLE second = OpenDevice("amp");
  ASSERT_TRUE(WaitUntil([&] { return m_server->ConnectionsOpen("amp") == 2; }));
  uint32_t written = 0;
  ASSERT_EQ(SI_Write(first, "one", 3, &written, nullptr), SI_SUCCESS);
  ASSERT_TRUE(WaitUntil([&] { return device->Transfers().size() == 1; }));
  ASSERT_EQ(SI_Write(second, "two", 3, &written, nullptr), SI_SUCCESS);
  EXPECT_EQ(ReadBytes(first, 6), "onetwo");
  EXPECT_EQ(ReadBytes(second, 6), "onetwo");

  // Once the first handle is closed, the second alone still reaches the device.
  ASSERT_EQ(SI_Close(first), SI_SUCCESS);
  m_open.erase(m_open.begin());
  ASSERT_TRUE(WaitUntil([&] { return m_server->ConnectionsOpen("amp") == 1; }));
  ASSERT_EQ(SI_Write(second, "three", 5, &written, nullptr), SI_SUCCESS);
  EXPECT_EQ(ReadBytes(second, 5), "three");
}

// The infinite read time-out lets the waiter block until the data or the departure comes. Reads
// take "bye" (3 bytes), then "last", then fail once the output is used up and the device is gone.
TEST_F(TransferTest, EveryCallFailsAfterTheDeviceLeavesOnceItsOutputIsRead) {
  AttachEcho("amp");
  SI_HANDLE handle = OpenDevice("amp");
  SI_SetTimeouts(SI_INFINITE_TIMEOUT, 1000);
  // A reader waiting without a time-out is woken by the departure.
  std::thread waiter([&] {
    char buffer[16];
    uint32_t got = 0;
    EXPECT_EQ(SI_Read(handle, buffer, 3, &got, nullptr), SI_SUCCESS);
    EXPECT_EQ(std::string(buffer, got), "bye");
    EXPECT_EQ(SI_Read(handle, buffer, sizeof buffer, &got, nullptr), SI_SUCCESS);
    EXPECT_EQ(std::string(buffer, got), "last");
    EXPECT_EQ(SI_Read(handle, buffer, sizeof buffer, &got, nullptr), SI_READ_ERROR);
  });
  m_server->Send("amp", "bye");
  m_server->Send("amp", "last");
  m_server->Detach("amp");
  waiter.join();

  char buffer[8];
  uint32_t count = 0;
  uint32_t status = 0;
  // Each call on the handle then fails, the asynchronous read and its result included. The device
  // has left the listing, and closing still succeeds.
  EXPECT_EQ(SI_Read(handle, buffer, sizeof buffer, &count, nullptr), SI_READ_ERROR);
  EXPECT_EQ(SI_Write(handle, "x", 1, &count, nullptr), SI_WRITE_ERROR);
  EXPECT_EQ(SI_CheckRXQueue(handle, &count, &status), SI_READ_ERROR);
  EXPECT_EQ(SI_FlushBuffers(handle, 1, 1), SI_READ_ERROR);
  SI_TRANSFER* transfer = SI_CreateTransfer();
  EXPECT_EQ(SI_Read(handle, buffer, sizeof buffer, &count, transfer), SI_READ_ERROR);
  EXPECT_EQ(SI_GetTransferResult(handle, transfer, &count), SI_READ_ERROR);
  SI_DestroyTransfer(transfer);
  EXPECT_EQ(SI_GetNumDevices(&count), SI_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(SI_Close(handle), SI_SUCCESS);
  m_open.clear();
}

// A 2097152-byte burst of 512 messages of 4096 bytes, each filled with the letter 'A' + message %
// 26. "LAST" marks the final bytes. The newest 1048576 bytes start at message 256, whose letter is
// 'W'.
TEST_F(TransferTest, UnreadOutputIsCappedAtOneMebibyteKeepingTheNewest) {
  constexpr size_t kCap = size_t{1} << 20;
  AttachScripted("flood");
  SI_HANDLE handle = OpenDevice("flood");
  ASSERT_TRUE(WaitUntil([&] { return m_server->ConnectionsOpen("flood") == 1; }));

  // 2 MiB, each 4 KiB message filled with its own number.
  std::string burst;
  for (int message = 0; message < 512; ++message) {
    burst.append(4096, static_cast<char>('A' + message % 26));
  }
  burst.replace(burst.size() - 4, 4, "LAST");
  m_server->Send("flood", burst);
  // Waiting until the server has nothing left to send makes sure the whole burst reached the
  // handle before it is checked.
  ASSERT_TRUE(WaitUntil([&] { return m_server->QueuedOutput("flood") == 0; }));

  uint32_t status = 0;
  // The first check reports the loss and the second reports ready, and the count stays at kCap
  // throughout.
  EXPECT_EQ(Queued(handle, &status), kCap);
  EXPECT_EQ(status, static_cast<uint32_t>(SI_RX_OVERRUN));
  EXPECT_EQ(Queued(handle, &status), kCap);
  EXPECT_EQ(status, static_cast<uint32_t>(SI_RX_READY));  // the loss is reported once
  const std::string kept = ReadBytes(handle, kCap);
  EXPECT_TRUE(kept == burst.substr(burst.size() - kCap)) << "not the newest mebibyte";
}

// Comma-separated numbers are appended until the message holds at least 102400 bytes, more than
// one read can hold, and then "next" is sent as its own message.
TEST_F(TransferTest, MessageLongerThanAReadIsCutAndReportedAsAnOverrun) {
  RawDevice device(m_bus, "raw");
  SI_HANDLE handle = OpenDevice("raw");
  ASSERT_TRUE(device.Accept());
  std::string big;
  for (int i = 0; big.size() < 100 * 1024; ++i) {
    big += std::to_string(i) + ',';
  }
  device.Send(big);
  device.Send("next");
  // The check that first sees the cut message reports the loss, once.
  int overruns = 0;
  // Counts overrun statuses while polling until the cut message, kept at SI_MAX_READ_SIZE bytes,
  // and "next" are both queued. Exactly one poll may see the overrun, and the check after that
  // sees ready.
  ASSERT_TRUE(WaitUntil([&] {
    uint32_t status = 0;
    const uint32_t queued = Queued(handle, &status);
    overruns += status == SI_RX_OVERRUN;
    return queued == SI_MAX_READ_SIZE + 4u;
  }));
  EXPECT_EQ(overruns, 1);
  uint32_t status = 0;
  Queued(handle, &status);
  EXPECT_EQ(status, static_cast<uint32_t>(SI_RX_READY));
  EXPECT_TRUE(ReadBytes(handle, SI_MAX_READ_SIZE + 4) == big.substr(0, SI_MAX_READ_SIZE) + "next");
}

TEST_F(TransferTest, OutputSentJustBeforeTheDeviceLeavesIsReadThoughAWriteWasLeftUnread) {
  // The device closes with the host's newest write unread, which the host's socket reports
  // as a reset ahead of the device's last messages. The close races the handle's own reading,
  // so the round is repeated.
  RawDevice device(m_bus, "raw");
  // Twenty rounds on one listener. In each round the device leaves the handle's request unread,
  // sends two messages and closes. Both messages must still be read before the handle reports
  // SI_READ_ERROR.
  for (int round = 0; round < 20; ++round) {
    SI_HANDLE handle = OpenDevice("raw");
    ASSERT_TRUE(device.Accept());
    uint32_t written = 0;
    ASSERT_EQ(SI_Write(handle, "$QDI:1\r\n", 8, &written, nullptr), SI_SUCCESS);
    device.Send("first ");
    device.Send("last");
    device.CloseConnection();
    EXPECT_EQ(ReadBytes(handle, 10), "first last") << "round " << round;
    char buffer[8];
    uint32_t got = 0;
    EXPECT_EQ(SI_Read(handle, buffer, sizeof buffer, &got, nullptr), SI_READ_ERROR);
    ASSERT_EQ(SI_Close(handle), SI_SUCCESS);
    // This round's handle was the last one opened and is closed by hand, so it is taken off the
    // end of m_open.
    m_open.pop_back();
  }
}

}  // namespace
}  // namespace jxtest
