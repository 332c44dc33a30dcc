// The USB backend over a fake libusb: which devices are listed, denied or never touched, and
// the requests that opening and closing a bridge send.
#include <gtest/gtest.h>

#include <functional>

#include "fake_usb.h"
#include "usb_backend.h"
#include "usb_transport.h"
#include "wait_until.h"

namespace jxtest {
namespace {

using jxbridge::DeviceRecord;
using jxbridge::UsbApi;
using jxbridge::UsbBackend;
using Log = std::vector<std::string>;

// Builds a fake device from a vendor id, product id, bus and port path, with the address
// defaulting to 5. The listing names such a device "usb-" followed by the bus and the dotted port
// path, so bus 1 with ports {2, 3} becomes "usb-1-2.3".
FakeUsb::Device Usb(uint16_t vendor, uint16_t product, uint8_t bus, std::vector<uint8_t> ports,
                    uint8_t address = 5) {
  FakeUsb::Device device;
  device.info = {vendor, product, 3, 2, bus, address, std::move(ports)};
  return device;
}

// Makes the fake's open of this device fail with an access error. The backend then leaves the
// device out of its records but counts it in DeniedCount, as the first test checks.
FakeUsb::Device Denied(FakeUsb::Device device) {
  device.openResult = UsbApi::kErrorAccess;
  return device;
}

// A record reduced to its name and texts, so that a whole listing can be compared in one
// EXPECT_EQ. The defaulted == compares these fields one by one.
struct Listed {
  std::string name, serial, description, vendor, product;
  bool operator==(const Listed&) const = default;
};

std::vector<Listed> Names(const std::vector<DeviceRecord>& records) {
  std::vector<Listed> names;
  for (const DeviceRecord& record : records) {
    // Every listed record must carry its name again as its link text. This check runs once for
    // each record that the listing returns.
    EXPECT_EQ(record.name, record.texts.link);
    names.push_back({record.name, record.texts.serial, record.texts.description,
                     record.texts.vendorId, record.texts.productId});
  }
  return names;
}

// Both product ids 0xEA61 and 0x88AB under vendor 0x10C4 count as ours. The result is sorted by
// bus and then numerically by port: "usb-1-2.3" comes before "usb-1-10", although it would come
// after it as text. The opens, in contrast, follow the fake's enumeration order.
TEST(UsbBackendTest, ListsOurDevicesInPortOrderAndCountsTheDenied) {
  FakeUsb::Device boot = Usb(0x10C4, 0xEA61, 1, {10}, 7);
  // The listing reports the serial that it read from the device, so this one differs from the
  // others.
  boot.serial = "$BLF:0:37";
  auto usb = std::make_shared<FakeUsb>(std::vector<FakeUsb::Device>{
      Usb(0x10C4, 0x88AB, 2, {1}),
      boot,
      Usb(0x10C4, 0x1234, 1, {3}),          // the maker's other products are not ours
      Usb(0x1234, 0xEA61, 1, {4}),          // nor our product id under another vendor
      Denied(Usb(0x10C4, 0xEA61, 1, {5})),  // not this user's to open
      Usb(0x10C4, 0xEA61, 1, {2, 3}),
  });
  UsbBackend backend(usb);
  EXPECT_EQ(Names(backend.List()),
            (std::vector<Listed>{
                {"usb-1-2.3", "$CUF:0:37", "JX740 Amplifier", "10C4", "EA61"},
                {"usb-1-10", "$BLF:0:37", "JX740 Amplifier", "10C4", "EA61"},
                {"usb-2-1", "$CUF:0:37", "JX740 Amplifier", "10C4", "88AB"},
            }));
  EXPECT_EQ(backend.DeniedCount(), 1u);
  // Listing opens ours just to read their strings; others are never opened.
  EXPECT_EQ(usb->Log(), (Log{"open 2-1", "close 2-1", "open 1-10", "close 1-10", "open 1-5",
                             "open 1-2.3", "close 1-2.3"}));
  // Every handle that the listing opened has been closed again.
  EXPECT_EQ(usb->OpenHandles(), 0);
}

TEST(UsbBackendTest, NoUsbIsAnEmptyListing) {
  // The fake is built to report an I/O error. The backend never asks it for devices, so even the
  // denied device is not reached or counted.
  auto usb = std::make_shared<FakeUsb>(
      std::vector<FakeUsb::Device>{Denied(Usb(0x10C4, 0xEA61, 1, {2}))}, UsbApi::kErrorIo);
  UsbBackend backend(usb);
  EXPECT_TRUE(backend.List().empty());
  EXPECT_EQ(backend.DeniedCount(), 0u);
  EXPECT_EQ(usb->GetDevicesCalls(), 0);
}

// The requests of opening and closing, for the chips the kernel's serial driver takes and
// those it leaves alone, and for a chip that stalls the enable request.
TEST(UsbBackendTest, OpenAndCloseSendTheLineRequests) {
  // The closing requests come before the interface is released. When a kernel driver was detached,
  // the driver is attached back only after the release, and the device is closed last.
  const Log opening = {"open 1-2", "claim 0",  "control 40 00 FFFF 0",
                       "clear 81", "clear 02", "control 40 02 0002 0"};
  const Log closing = {"control 40 02 0004 0", "release 0"};
  struct Case {
    const char* what;
    bool kernelDriver;
    int enableResult;
  } cases[] = {
      {"no kernel driver", false, UsbApi::kSuccess},
      {"serial driver bound", true, UsbApi::kSuccess},
      {"enable request stalls", false, UsbApi::kErrorPipe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeUsb::Device device = Usb(0x10C4, 0xEA61, 1, {2});
    device.kernelDriver = c.kernelDriver;
    device.enableResult = c.enableResult;
    auto usb = std::make_shared<FakeUsb>(std::vector<FakeUsb::Device>{device});
    UsbBackend backend(usb);
    const std::vector<DeviceRecord> listing = backend.List();
    ASSERT_EQ(listing.size(), 1u);
    // The log is cleared so that it holds only what Open sends, not the listing's opens.
    usb->ClearLog();
    SI_STATUS status = SI_SYSTEM_ERROR;
    std::unique_ptr<jxbridge::Transport> transport = backend.Open(listing[0], &status);
    ASSERT_EQ(status, SI_SUCCESS);
    Log expected = opening;
    if (c.kernelDriver) {
      // The detach goes just after the open and before the claim. The interface cannot be claimed
      // while the serial driver holds it.
      expected.insert(expected.begin() + 1, "detach 0");
    }
    EXPECT_EQ(usb->Log(), expected);

    usb->ClearLog();
    // A transport flush sends exactly one control request, and nothing else reaches the device.
    transport->Flush();
    EXPECT_EQ(usb->Log(), (Log{"control 40 02 0001 0"}));

    // Listing again while the device is open leaves it alone: its strings are known.
    usb->ClearLog();
    // The open device's strings are already known, so a second listing opens nothing.
    EXPECT_EQ(backend.List().size(), 1u);
    EXPECT_EQ(usb->Log(), Log{});

    usb->ClearLog();
    // Destroying the last transport closes the device, and no transfer may be left in flight.
    transport.reset();
    expected = closing;
    if (c.kernelDriver) {
      expected.push_back("attach 0");
    }
    expected.push_back("close 1-2");
    EXPECT_EQ(usb->Log(), expected);
    EXPECT_EQ(usb->OpenHandles(), 0);
    EXPECT_EQ(usb->TransfersInFlight(), 0);
  }
}

// A production line lists many amplifiers over and over: each is opened for its strings once
// while it stays attached, again only under a new address, and a denied one at every listing
// (its permission may have been granted since).
TEST(UsbBackendTest, AListingOpensOnlyDevicesNotReadSinceTheyAttached) {
  auto usb = std::make_shared<FakeUsb>(std::vector<FakeUsb::Device>{
      Usb(0x10C4, 0xEA61, 1, {1}, 10), Usb(0x10C4, 0xEA61, 1, {2}, 20),
      Usb(0x10C4, 0xEA61, 1, {3}, 30), Denied(Usb(0x10C4, 0xEA61, 1, {4}, 40))});
  UsbBackend backend(usb);
  // Gives each listed device as its name followed by the serial read from it, so a re-read serial
  // shows in the result.
  auto serials = [&] {
    std::vector<std::string> listed;
    for (const DeviceRecord& record : backend.List()) {
      listed.push_back(record.name + " " + record.texts.serial);
    }
    return listed;
  };
  using Serials = std::vector<std::string>;
  const Serials all = {"usb-1-1 $CUF:0:37", "usb-1-2 $CUF:0:37", "usb-1-3 $CUF:0:37"};
  struct Step {
    const char* what;
    std::function<void()> change;
    Serials listed;
    Log opened;
  } steps[] = {
      {"first listing",
       [] {},
       all,
       {"open 1-1", "close 1-1", "open 1-2", "close 1-2", "open 1-3", "close 1-3", "open 1-4"}},
      {"nothing changed", [] {}, all, {"open 1-4"}},
      {"one switched to its bootloader",
       [&] { usb->Reenumerate(1, "$CUF:3:37"); },
       {"usb-1-1 $CUF:0:37", "usb-1-2 $CUF:3:37", "usb-1-3 $CUF:0:37"},
       {"open 1-2", "close 1-2", "open 1-4"}},
      {"one pulled out",
       [&] { usb->Unplug(2); },
       {"usb-1-1 $CUF:0:37", "usb-1-2 $CUF:3:37"},
       {"open 1-4"}},
      {"plugged back",
       [&] { usb->PlugBack(2); },
       {"usb-1-1 $CUF:0:37", "usb-1-2 $CUF:3:37", "usb-1-3 $CUF:0:37"},
       {"open 1-3", "close 1-3", "open 1-4"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // The change is applied before the log is cleared, so the comparison covers only the listing's
    // own opens.
    step.change();
    usb->ClearLog();
    EXPECT_EQ(serials(), step.listed);
    EXPECT_EQ(usb->Log(), step.opened);
    // The denied count stays at 1 through every step and is never added up across listings.
    EXPECT_EQ(backend.DeniedCount(), 1u);
  }
  EXPECT_EQ(usb->OpenHandles(), 0);
}

// What has come to the transport, until `count` bytes did.
std::string Take(jxbridge::Transport& transport, size_t count) {
  std::string got;
  EXPECT_TRUE(WaitUntil([&] {
    char buffer[64];
    size_t n = 0;
    while (transport.ReadSome(buffer, sizeof buffer, &n) == jxbridge::Transport::ReadResult::Data) {
      got.append(buffer, n);
    }
    return got.size() >= count;
  }));
  return got;
}

TEST(UsbBackendTest, HandlesOnOneDeviceShareItsConnection) {
  auto usb = std::make_shared<FakeUsb>(std::vector<FakeUsb::Device>{Usb(0x10C4, 0xEA61, 1, {2})});
  UsbBackend backend(usb);
  const std::vector<DeviceRecord> listing = backend.List();
  ASSERT_EQ(listing.size(), 1u);
  SI_STATUS status = SI_SYSTEM_ERROR;
  std::unique_ptr<jxbridge::Transport> first = backend.Open(listing[0], &status);
  ASSERT_EQ(status, SI_SUCCESS);
  usb->ClearLog();
  // A second handle (a scan probing the connected amplifier) leaves the line alone.
  std::unique_ptr<jxbridge::Transport> second = backend.Open(listing[0], &status);
  ASSERT_EQ(status, SI_SUCCESS);
  EXPECT_EQ(usb->Log(), Log{});

  usb->Feed(0, {"both"});
  // Each handle gets every byte fed: the bytes are given to both, not split between them.
  EXPECT_EQ(Take(*first, 4), "both");
  EXPECT_EQ(Take(*second, 4), "both");
  // Closing a handle while another is still open sends nothing. Only the last close below sends
  // the closing requests.
  first.reset();
  EXPECT_EQ(usb->Log(), Log{});
  usb->Feed(0, {"still"});
  EXPECT_EQ(Take(*second, 5), "still");
  // time_point::max() sets no deadline, so the write waits as long as it needs.
  EXPECT_EQ(second->Write("w", 1, std::chrono::steady_clock::time_point::max()),
            jxbridge::Transport::WriteResult::Done);
  second.reset();
  EXPECT_EQ(usb->Log(), (Log{"control 40 02 0004 0", "release 0", "close 1-2"}));
}

TEST(UsbBackendTest, AnOpenThatFailsUndoesWhatItDid) {
  struct Case {
    const char* what;
    int openResult;
    int claimResult;
    bool unplugged;
    bool reenumerated;
    SI_STATUS status;
    Log log;
  } cases[] = {
      {"interface taken by another program",
       UsbApi::kSuccess,
       UsbApi::kErrorBusy,
       false,
       false,
       SI_DEVICE_IO_FAILED,
       {"open 1-2", "detach 0", "claim 0", "attach 0", "close 1-2"}},
      {"permission taken away since the listing",
       UsbApi::kErrorAccess,
       UsbApi::kSuccess,
       false,
       false,
       SI_DEVICE_IO_FAILED,
       {"open 1-2"}},
      {"pulled out since the listing",
       UsbApi::kSuccess,
       UsbApi::kSuccess,
       true,
       false,
       SI_DEVICE_NOT_FOUND,
       {}},
      {"re-enumerated since the listing",
       UsbApi::kSuccess,
       UsbApi::kSuccess,
       false,
       true,
       SI_DEVICE_NOT_FOUND,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeUsb::Device device = Usb(0x10C4, 0xEA61, 1, {2});
    device.kernelDriver = true;
    device.claimResult = c.claimResult;
    auto usb = std::make_shared<FakeUsb>(std::vector<FakeUsb::Device>{device});
    UsbBackend backend(usb);
    const std::vector<DeviceRecord> listing = backend.List();
    ASSERT_EQ(listing.size(), 1u);
    usb->ClearLog();
    if (c.unplugged) {
      usb->Unplug(0);
    }
    if (c.reenumerated) {
      usb->Reenumerate(0);
    }
    // The open result is set after the unplug or re-enumeration, so only the denied case reaches
    // an open that fails.
    usb->SetOpenResult(0, c.openResult);
    EXPECT_EQ(backend.IsAttached(listing[0]), !c.unplugged && !c.reenumerated);
    // The status starts at SI_SUCCESS, so the check below shows that Open overwrote it.
    SI_STATUS status = SI_SUCCESS;
    EXPECT_EQ(backend.Open(listing[0], &status), nullptr);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(usb->Log(), c.log);
    EXPECT_EQ(usb->OpenHandles(), 0);
  }
}

}  // namespace
}  // namespace jxtest
