// Asynchronous reads and writes through transfer records, as the console's reader uses them:
// wait on the record together with a stop descriptor, cancel, collect.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "bus_fixture.h"

namespace jxtest {
namespace {

bool Readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) == 1;
}

class AsyncTransferTest : public BusTest {
 protected:
  void SetUp() override {
    BusTest::SetUp();
    m_transfer = SI_CreateTransfer();
    ASSERT_NE(m_transfer, nullptr);
    m_stop = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(m_stop, 0);
  }
  void TearDown() override {
    BusTest::TearDown();
    SI_DestroyTransfer(m_transfer);
    ::close(m_stop);
  }

  SI_TRANSFER* m_transfer = nullptr;
  int m_stop = -1;
};

TEST_F(AsyncTransferTest, PendingReadCompletesWhenOutputArrives) {
  auto device = AttachEcho("amp");
  SI_HANDLE handle = OpenDevice("amp");
  char buffer[16];
  uint32_t got = 77;
  ASSERT_EQ(SI_Read(handle, buffer, sizeof buffer, &got, m_transfer), SI_IO_PENDING);
  EXPECT_EQ(got, 77u);  // not written for a pending read
  EXPECT_EQ(SI_GetTransferResult(handle, m_transfer, &got), SI_IO_PENDING);
  EXPECT_EQ(SI_WaitTransfer(m_transfer, m_stop, 0), 2);
  EXPECT_FALSE(Readable(SI_TransferDescriptor(m_transfer)));

  SI_TRANSFER* other = SI_CreateTransfer();
  EXPECT_EQ(SI_Read(handle, buffer, sizeof buffer, &got, other), SI_TRANSFER_BUSY);
  SI_DestroyTransfer(other);

  uint32_t written = 0;
  ASSERT_EQ(SI_Write(handle, "$QDI:1\r\n", 8, &written, nullptr), SI_SUCCESS);
  ASSERT_EQ(SI_WaitTransfer(m_transfer, m_stop, 10000), 0);
  EXPECT_TRUE(Readable(SI_TransferDescriptor(m_transfer)));  // stays so until reused
  ASSERT_EQ(SI_GetTransferResult(handle, m_transfer, &got), SI_SUCCESS);
  EXPECT_EQ(std::string(buffer, got), "$QDI:1\r\n");

  // Output already there: the read completes at once, and the record says so too.
  ASSERT_EQ(SI_Write(handle, "now", 3, &written, nullptr), SI_SUCCESS);
  ASSERT_TRUE(WaitUntil([&] {
    uint32_t bytes = 0;
    uint32_t status = 0;
    return SI_CheckRXQueue(handle, &bytes, &status) == SI_SUCCESS && bytes == 3;
  }));
  got = 0;
  ASSERT_EQ(SI_Read(handle, buffer, sizeof buffer, &got, m_transfer), SI_SUCCESS);
  EXPECT_EQ(std::string(buffer, got), "now");
  EXPECT_EQ(SI_WaitTransfer(m_transfer, -1, 0), 0);
}

TEST_F(AsyncTransferTest, StopDescriptorEndsTheWaitAndCancelLeavesTheBufferAlone) {
  AttachEcho("amp");
  SI_HANDLE handle = OpenDevice("amp");
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  uint32_t got = 0;
  ASSERT_EQ(SI_Read(handle, buffer, sizeof buffer, &got, m_transfer), SI_IO_PENDING);

  int outcome = -5;
  std::thread reader([&] { outcome = SI_WaitTransfer(m_transfer, m_stop, SI_INFINITE_TIMEOUT); });
  const uint64_t one = 1;
  ASSERT_EQ(::write(m_stop, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  reader.join();
  EXPECT_EQ(outcome, 1);

  ASSERT_EQ(SI_CancelTransfer(handle, m_transfer), SI_SUCCESS);
  EXPECT_EQ(SI_GetTransferResult(handle, m_transfer, &got), SI_TRANSFER_CANCELLED);
  EXPECT_EQ(SI_CancelTransfer(handle, m_transfer), SI_SUCCESS);  // nothing left to cancel

  // What the device sends afterwards is for the next read, not for the cancelled one.
  uint32_t written = 0;
  ASSERT_EQ(SI_Write(handle, "late", 4, &written, nullptr), SI_SUCCESS);
  EXPECT_EQ(ReadBytes(handle, 4), "late");
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(16, '#'));

  // The record is reusable after a cancel.
  uint64_t drained = 0;
  ASSERT_EQ(::read(m_stop, &drained, sizeof drained), static_cast<ssize_t>(sizeof drained));
  ASSERT_EQ(SI_Read(handle, buffer, sizeof buffer, &got, m_transfer), SI_IO_PENDING);
  EXPECT_EQ(SI_WaitTransfer(m_transfer, m_stop, 0), 2);
  ASSERT_EQ(SI_Write(handle, "again", 5, &written, nullptr), SI_SUCCESS);
  ASSERT_EQ(SI_WaitTransfer(m_transfer, m_stop, 10000), 0);
  ASSERT_EQ(SI_GetTransferResult(handle, m_transfer, &got), SI_SUCCESS);
  EXPECT_EQ(std::string(buffer, got), "again");
}

TEST_F(AsyncTransferTest, PendingReadEndsWhenTheDeviceLeavesOrTheHandleCloses) {
  AttachEcho("leaves");
  AttachEcho("stays");
  SI_HANDLE leaving = OpenDevice("leaves");
  SI_HANDLE closing = OpenDevice("stays");
  char first[8];
  char second[8];
  uint32_t got = 0;
  SI_TRANSFER* other = SI_CreateTransfer();
  ASSERT_EQ(SI_Read(leaving, first, sizeof first, &got, m_transfer), SI_IO_PENDING);
  ASSERT_EQ(SI_Read(closing, second, sizeof second, &got, other), SI_IO_PENDING);

  m_server->Detach("leaves");
  ASSERT_EQ(SI_WaitTransfer(m_transfer, m_stop, 10000), 0);
  EXPECT_EQ(SI_GetTransferResult(leaving, m_transfer, &got), SI_READ_ERROR);

  ASSERT_EQ(SI_Close(closing), SI_SUCCESS);
  m_open.pop_back();
  ASSERT_EQ(SI_WaitTransfer(other, -1, 10000), 0);
  EXPECT_EQ(SI_GetTransferResult(closing, other, &got), SI_TRANSFER_CANCELLED);
  SI_DestroyTransfer(other);
}

TEST_F(AsyncTransferTest, DestroyingARecordWithAPendingReadCancelsIt) {
  AttachEcho("amp");
  SI_HANDLE handle = OpenDevice("amp");
  auto buffer = std::make_unique<char[]>(64);
  uint32_t got = 0;
  SI_TRANSFER* transfer = SI_CreateTransfer();
  ASSERT_EQ(SI_Read(handle, buffer.get(), 64, &got, transfer), SI_IO_PENDING);
  SI_DestroyTransfer(transfer);
  buffer.reset();
  // Output arriving now must not land in the freed buffer or record.
  uint32_t written = 0;
  ASSERT_EQ(SI_Write(handle, "echo", 4, &written, nullptr), SI_SUCCESS);
  EXPECT_EQ(ReadBytes(handle, 4), "echo");
}

TEST_F(AsyncTransferTest, WriteWithARecordCompletesAtOnce) {
  auto device = AttachScripted("amp");
  SI_HANDLE handle = OpenDevice("amp");
  uint32_t written = 0;
  ASSERT_EQ(SI_Write(handle, "$LPS:0\r\n", 8, &written, m_transfer), SI_SUCCESS);
  EXPECT_EQ(written, 8u);
  EXPECT_EQ(SI_WaitTransfer(m_transfer, m_stop, 0), 0);
  uint32_t collected = 0;
  EXPECT_EQ(SI_GetTransferResult(handle, m_transfer, &collected), SI_SUCCESS);
  EXPECT_EQ(collected, 8u);
  ASSERT_TRUE(WaitUntil([&] { return device->Transfers().size() == 1; }));
}

// Closing a handle while another thread cancels, destroys or completes its pending read: every
// interleaving must leave the record finished once, and never touched after it was destroyed.
class CloseRaceTest : public AsyncTransferTest,
                      public ::testing::WithParamInterface<const char*> {};

TEST_P(CloseRaceTest, CloseRacingAnotherThreadLeavesTheRecordConsistent) {
  const std::string other = GetParam();
  AttachEcho("amp");
  const int rounds = 2000;
  for (int round = 0; round < rounds; ++round) {
    SI_HANDLE handle = OpenDevice("amp");
    ASSERT_NE(handle, nullptr);
    m_open.pop_back();  // closed by the race
    SI_TRANSFER* transfer = SI_CreateTransfer();
    ASSERT_NE(transfer, nullptr);
    auto buffer = std::make_unique<char[]>(16);
    uint32_t got = 0;
    // The echo of the previous round's byte may come after that round's close, and then goes
    // to this handle: taken here, so that the read below is pending.
    SI_STATUS status = SI_SUCCESS;
    for (int stale = 0; stale < 4 && status == SI_SUCCESS; ++stale) {
      status = SI_Read(handle, buffer.get(), 16, &got, transfer);
    }
    ASSERT_EQ(status, SI_IO_PENDING);
    if (other == "completion") {
      uint32_t written = 0;
      ASSERT_EQ(SI_Write(handle, "x", 1, &written, nullptr), SI_SUCCESS);
    }

    std::atomic<int> ready{0};
    const auto together = [&ready] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
        std::this_thread::yield();
      }
    };
    std::atomic<bool> closed{false};
    SI_STATUS otherStatus = SI_SUCCESS;
    std::thread racer([&] {
      together();
      if (other == "destroy") {
        SI_DestroyTransfer(transfer);
      } else if (other == "cancel") {
        // Cancelled again and again while the close runs: every answer must be a success.
        do {
          const SI_STATUS status = SI_CancelTransfer(handle, transfer);
          if (status != SI_SUCCESS) {
            otherStatus = status;
          }
        } while (!closed.load());
      }
    });
    together();
    const SI_STATUS closeStatus = SI_Close(handle);
    closed.store(true);
    racer.join();

    ASSERT_EQ(closeStatus, SI_SUCCESS) << "round " << round;
    ASSERT_EQ(otherStatus, SI_SUCCESS) << "round " << round;
    if (other != "destroy") {
      // Finished exactly once: cancelled by either side, or completed by the output.
      ASSERT_EQ(SI_WaitTransfer(transfer, -1, 0), 0) << "round " << round;
      const SI_STATUS result = SI_GetTransferResult(handle, transfer, &got);
      if (other == "cancel") {
        ASSERT_EQ(result, SI_TRANSFER_CANCELLED) << "round " << round;
      } else {
        ASSERT_TRUE(result == SI_TRANSFER_CANCELLED || (result == SI_SUCCESS && got == 1))
            << "round " << round << ": " << result;
      }
      SI_DestroyTransfer(transfer);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rounds, CloseRaceTest,
                         ::testing::Values("destroy", "cancel", "completion"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace jxtest
