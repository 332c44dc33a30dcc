// Sends udev's device events to the programs that watch the test bed: the message udev itself
// sends its listeners (a "libudev" header and the device's properties), written to every event
// socket that umockdev's preload made for a listener in the test bed's folder. Written here
// rather than left to umockdev, which looks the device up as a preloaded program would see it
// and sends only a few of its properties; listeners want the ids to tell what arrived.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace jxsim {

class UdevEvents {
 public:
  using Properties = std::vector<std::pair<std::string, std::string>>;

  explicit UdevEvents(std::string testBedFolder) : m_folder(std::move(testBedFolder)) {}

  // `action` ("add", "remove") for the device at `devpath` ("/devices/usb1/1-1") of
  // `subsystem`, with its properties (DEVNAME, DEVTYPE, PRODUCT, ...). Listeners that have gone
  // are passed over.
  void Send(const std::string& action, const std::string& devpath, const std::string& subsystem,
            const Properties& properties);

  // The hash udev puts in its messages for the listeners' socket filters (MurmurHash2, seed
  // the length).
  static uint32_t FilterHash(const std::string& text);

 private:
  std::string m_folder;
  unsigned long long m_sequence = 1;
};

}  // namespace jxsim
