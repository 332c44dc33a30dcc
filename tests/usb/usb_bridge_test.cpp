// The bridge library's real USB backend (libusb, libudev) against virtual amplifiers on the
// emulated USB bus: listing, the bridge's request sequences, bulk transfers both ways, a read
// cut short by an unplug, re-enumeration, and hot-plug events.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "si_usbxp.h"
#include "usb_amplifiers.h"
#include "wait_until.h"

namespace {

using jxtest::WaitUntil;

// Gives "(failed)" rather than an empty string, so a failing call shows plainly in the EXPECT_EQ
// message.
std::string Text(uint32_t index, uint32_t option) {
  char text[SI_MAX_DEVICE_STRLEN] = {};
  if (SI_GetProductString(index, text, sizeof text, option) != SI_SUCCESS) {
    return "(failed)";
  }
  return text;
}

// EA61 is the default because it is one of the two ids the listing test expects to see listed.
jxsim::AmplifierOptions Options(const std::string& name, const std::string& productId = "EA61") {
  jxsim::AmplifierOptions options;
  options.name = name;
  options.productId = productId;
  return options;
}

// Reads until `size` bytes came or 5 s passed.
std::string ReadAll(SI_HANDLE handle, std::size_t size) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // A timed-out read does not end the loop; any other failure does, and the bytes gathered so far
  // are returned.
  while (got.size() < size && std::chrono::steady_clock::now() < deadline) {
    char buffer[4096];
    uint32_t count = 0;
    const SI_STATUS status = SI_Read(handle, buffer, sizeof buffer, &count, nullptr);
    if (status != SI_SUCCESS && status != SI_READ_TIMED_OUT) {
      break;
    }
    // `count` bytes are appended for a timeout as well as for a success.
    got.append(buffer, count);
  }
  return got;
}

class UsbBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    usbtest::Bus();  // before anything of the bridge library looks for devices
    SI_SetTimeouts(500, 1000);
  }
  void TearDown() override {
    // The handle is closed before the amplifiers are unplugged; tests that close it themselves set
    // m_handle to null so that it is not closed twice.
    if (m_handle != nullptr) {
      SI_Close(m_handle);
    }
    usbtest::UnplugAll();
  }

  // Opens the amplifier by its place in a fresh listing.
  void Open(const std::string& name) {
    const int index = usbtest::IndexOf(name);
    // A failed ASSERT returns from Open only, which leaves m_handle null, so TearDown skips the
    // close.
    ASSERT_GE(index, 0) << name << " is not listed";
    ASSERT_EQ(SI_Open(static_cast<uint32_t>(index), &m_handle), SI_SUCCESS);
  }

  SI_HANDLE m_handle = nullptr;
};

TEST_F(UsbBridgeTest, BothProductIdsAreListedWithTheirStringsAndAForeignIdIsNeverOpened) {
  const std::string usual = usbtest::Plug(Options("usual"));
  const std::string console = usbtest::Plug(Options("console", "88AB"));
  // EA60 is plugged but must stay out of the listing.
  const std::string foreign = usbtest::Plug(Options("foreign", "EA60"));
  const struct {
    std::string name;
    std::string productId;
  } kListed[] = {{usual, "EA61"}, {console, "88AB"}};
  for (const auto& expected : kListed) {
    SCOPED_TRACE(expected.name);
    const int index = usbtest::IndexOf(expected.name);
    ASSERT_GE(index, 0);
    const auto i = static_cast<uint32_t>(index);
    EXPECT_EQ(Text(i, SI_RETURN_VID), "10C4");
    EXPECT_EQ(Text(i, SI_RETURN_PID), expected.productId);
    EXPECT_EQ(Text(i, SI_RETURN_SERIAL_NUMBER), "$CUF:0:37");
    EXPECT_EQ(Text(i, SI_RETURN_DESCRIPTION), "JX740 USB Amplifier");
  }
  EXPECT_EQ(usbtest::IndexOf(foreign), -1);
  // No accepted connection shows that the library never opened the foreign device, not merely that
  // it hid it from the listing.
  EXPECT_EQ(usbtest::Bus().ConnectionsAccepted(foreign), 0);
  // The usual amplifier, by contrast, was connected to while it was listed.
  EXPECT_GT(usbtest::Bus().ConnectionsAccepted(usual), 0);
}

TEST_F(UsbBridgeTest, AnAmplifierWhoseNodeTheUserMayNotOpenIsCountedAsDenied) {
  // Root passes over file permissions; a read-only kernel setting refuses writing to all.
  const int probe = ::open(jxsim::UsbBus::kDeniedTarget, O_RDWR | O_CLOEXEC);
  // errno is saved before close can change it.
  const int probeError = errno;
  if (probe >= 0) {
    ::close(probe);
  }
  // The test needs a node that refuses writing with EACCES; where the probe opens or fails in
  // another way, the test is skipped rather than failed.
  if (probe >= 0 || probeError != EACCES) {
    GTEST_SKIP() << jxsim::UsbBus::kDeniedTarget << " does not refuse writing here";
  }
  const std::string open = usbtest::Plug(Options("open"));
  const std::string denied = usbtest::Plug(Options("denied"));
  // After DenyAccess the denied amplifier is missing from the listing but counted as denied,
  // exactly once, since the other amplifier stays openable.
  ASSERT_TRUE(usbtest::Bus().DenyAccess(denied));
  EXPECT_GE(usbtest::IndexOf(open), 0);
  EXPECT_EQ(usbtest::IndexOf(denied), -1);
  uint32_t deniedCount = 0;
  ASSERT_EQ(SI_GetNumDeniedDevices(&deniedCount), SI_SUCCESS);
  EXPECT_EQ(deniedCount, 1u);
}

TEST_F(UsbBridgeTest, OpenFlushAndCloseSendTheBridgesRequestsInOrder) {
  const std::string name = usbtest::Plug(Options("requests"));
  ASSERT_GE(usbtest::IndexOf(name), 0);
  // The result is discarded, so the next comparison holds only what SI_Open sent.
  usbtest::StateRequests(name);  // the listing's

  Open(name);
  // The order open must keep: detach the kernel driver, claim interface 0, enable, clear both bulk
  // endpoints' halts (81 in, 01 out), then open the line.
  EXPECT_EQ(usbtest::StateRequests(name),
            (std::vector<std::string>{"detach-driver", "claim 0", "enable", "clear-halt 81",
                                      "clear-halt 01", "line open"}));
  // Flushing both buffers must come down to a single purge request.
  ASSERT_EQ(SI_FlushBuffers(m_handle, 1, 1), SI_SUCCESS);
  EXPECT_EQ(usbtest::StateRequests(name), (std::vector<std::string>{"purge"}));
  ASSERT_EQ(SI_Close(m_handle), SI_SUCCESS);
  m_handle = nullptr;
  // Close undoes open in reverse order.
  EXPECT_EQ(usbtest::StateRequests(name),
            (std::vector<std::string>{"line close", "release 0", "attach-driver"}));
}

// A device of the test's own on the bus: it records what the host sent and answers each
// transfer with the output the test set.
class EchoDevice : public jxsim::HostedDevice {
 public:
  explicit EchoDevice(std::string name) : m_name(std::move(name)) {}
  // Each whole host transfer is recorded under the mutex, then answered outside the lock by
  // sending m_answer on the bus under the device's own name; an empty answer sends nothing.
  void OnTransfer(std::string_view bytes) override {
    {
      std::lock_guard lock(m_mutex);
      m_received.emplace_back(bytes);
    }
    if (!m_answer.empty()) {
      usbtest::Bus().Send(m_name, m_answer);
    }
  }
  // Returns a copy taken under the lock, so the test thread can read while the bus thread records.
  std::vector<std::string> Received() {
    std::lock_guard lock(m_mutex);
    return m_received;
  }
  // The test sets this before each write, and the next transfer is answered with it.
  std::string m_answer;

 private:
  std::string m_name;
  std::mutex m_mutex;
  std::vector<std::string> m_received;
};

TEST_F(UsbBridgeTest, BulkTransfersArriveWholeBothWaysWithShortAndWholePacketRuns) {
  // Runs that end in a short packet, and runs of whole 64-byte packets, which only a
  // zero-length packet ends: the chip's for device output, the backend's for host writes.
  const struct {
    // 64, 128 and 4096 are whole numbers of 64-byte packets, while 1, 63, 65 and 200 end in a
    // short one; 4096 is also the largest transfer the chip hands on whole.
    std::size_t hostWrite;
    std::size_t deviceOutput;
  } kCases[] = {{1, 1},      {63, 64}, {65, 128}, {200, 4096},
                {4095, 200}, {64, 1},  {128, 63}, {4096, 65}};
  jxsim::DeviceStrings strings;
  strings.serial = "$CUF:0:37";
  strings.description = "echo";
  const std::string name = "echo";
  auto device = std::make_shared<EchoDevice>(name);
  std::string error;
  ASSERT_TRUE(usbtest::Bus().Attach(name, strings, device, &error)) << error;
  Open(name);
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.hostWrite) + " out, " + std::to_string(c.deviceOutput) + " in");
    const std::string out(c.hostWrite, 'o');
    std::string in(c.deviceOutput, 'i');
    // The last byte differs from the rest, which marks the end of the reply.
    in.back() = '!';
    device->m_answer = in;
    // The count is taken before the write, so exactly one new transfer is expected from it: a
    // write split in two, or never ended, gives two or none.
    const std::size_t before = device->Received().size();
    uint32_t written = 0;
    ASSERT_EQ(SI_Write(m_handle, out.data(), static_cast<uint32_t>(out.size()), &written, nullptr),
              SI_SUCCESS);
    EXPECT_EQ(written, out.size());
    EXPECT_EQ(ReadAll(m_handle, in.size()), in);
    const std::vector<std::string> received = device->Received();
    ASSERT_EQ(received.size(), before + 1);
    EXPECT_EQ(received.back(), out);
  }
  SI_Close(m_handle);
  m_handle = nullptr;
  // The echo device was attached directly rather than through Plug, so UnplugAll does not know it
  // and it is detached here.
  usbtest::Bus().Detach(name);
}

TEST_F(UsbBridgeTest, AReadPendingWhenTheAmplifierIsUnpluggedEndsAsAReadError) {
  const std::string name = usbtest::Plug(Options("pending"));
  Open(name);
  SI_TRANSFER* transfer = SI_CreateTransfer();
  ASSERT_NE(transfer, nullptr);
  char buffer[64];
  uint32_t count = 0;
  // With a transfer object the read does not wait: it gives SI_IO_PENDING, and the result is
  // fetched later through the transfer.
  ASSERT_EQ(SI_Read(m_handle, buffer, sizeof buffer, &count, transfer), SI_IO_PENDING);
  ASSERT_TRUE(usbtest::Amplifiers().Unplug(name));
  // The wait must give 0, and the result must then be SI_READ_ERROR.
  EXPECT_EQ(SI_WaitTransfer(transfer, -1, 5000), 0);
  EXPECT_EQ(SI_GetTransferResult(m_handle, transfer, &count), SI_READ_ERROR);
  SI_DestroyTransfer(transfer);
  // Once unplugged, the amplifier is absent from a fresh listing.
  EXPECT_EQ(usbtest::IndexOf(name), -1);
}

TEST_F(UsbBridgeTest, TheSwitchToTheBootloaderReturnsOnTheSamePortWithANewDeviceNumber) {
  const std::string name = usbtest::Plug(Options("switch"));
  const std::string node = usbtest::Bus().DeviceNode(name);
  Open(name);
  const std::string command = "$SUF:3:37\r\n";
  uint32_t written = 0;
  ASSERT_EQ(
      SI_Write(m_handle, command.data(), static_cast<uint32_t>(command.size()), &written, nullptr),
      SI_SUCCESS);
  // When the simulator reports the bootloader, the amplifier has returned with another device
  // node.
  ASSERT_TRUE(usbtest::Amplifiers().WaitForMode(name, jxsim::AmplifierMode::Bootloader,
                                                std::chrono::seconds(5)));
  EXPECT_NE(usbtest::Bus().DeviceNode(name), node);
  // The handle reached the device that left; a new listing finds the bootloader on the port.
  char buffer[16];
  uint32_t count = 0;
  // The old handle still points at the device that left, so reading through it fails.
  EXPECT_EQ(SI_Read(m_handle, buffer, sizeof buffer, &count, nullptr), SI_READ_ERROR);
  int index = -1;
  // The listing may lag behind the return, so it is retried; `index` is set inside the lambda.
  ASSERT_TRUE(WaitUntil([&] { return (index = usbtest::IndexOf(name)) >= 0; }));
  EXPECT_EQ(Text(static_cast<uint32_t>(index), SI_RETURN_SERIAL_NUMBER), "$CUF:3:37");
}

TEST_F(UsbBridgeTest, PluggingAndUnpluggingAreReportedByTheMonitor) {
  SI_MONITOR* monitor = SI_OpenMonitor();
  ASSERT_NE(monitor, nullptr);
  std::vector<SI_DEVICE_EVENT> events;
  // Each call takes at most 8 events, appends them to `events` and gives how many came.
  auto take = [&] {
    SI_DEVICE_EVENT batch[8];
    const int n = SI_ReadMonitorEvents(monitor, batch, 8);
    events.insert(events.end(), batch, batch + n);
    return n;
  };
  // The amplifier is plugged only after the monitor is open, so its arrival is among the events.
  const std::string name = usbtest::Plug(Options("hotplug"));
  const std::string link = usbtest::Link(name);
  ASSERT_TRUE(WaitUntil([&] {
    take();
    return !events.empty();
  }));
  ASSERT_TRUE(usbtest::Amplifiers().Unplug(name));
  ASSERT_TRUE(WaitUntil([&] {
    take();
    return events.size() >= 2;
  }));
  SI_CloseMonitor(monitor);
  std::string seen;
  for (const SI_DEVICE_EVENT& event : events) {
    // `seen` only feeds the failure message of the count check below.
    seen += std::string(event.arrived ? "+" : "-") + event.name + " " + event.interfaceClass + "\n";
  }
  ASSERT_EQ(events.size(), 2u) << seen;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // Exactly two events are expected: the arrival first, then the removal, both with the port's
    // link name and the bridge's interface class.
    EXPECT_EQ(events[i].arrived, i == 0 ? 1 : 0);
    EXPECT_STREQ(events[i].name, link.c_str());
    EXPECT_STREQ(events[i].interfaceClass, SI_BRIDGE_INTERFACE_CLASS);
  }
}

}  // namespace
