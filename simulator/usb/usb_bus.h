// The emulated USB face: a umockdev test bed holding one root hub, with each device attached to a
// port of its own, as sysfs, udev and the usbfs node libusb opens. A program run with Environment()
// (umockdev's preload) lists, opens and talks to the devices through its real libusb and libudev.
// A device that leaves and comes back (a mode switch, a restart) returns on the same port with a
// new device number, as a real one re-enumerates; arrivals and removals are udev events.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device_face.h"
#include "task_loop.h"
#include "udev_events.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace jxsim {

class UsbfsDevice;

class UsbBus : public DeviceFace {
 public:
  // Builds the test bed (in a new temporary folder) with its root hub. Throws
  // std::runtime_error when umockdev cannot make one.
  UsbBus();
  ~UsbBus() override;
  UsbBus(const UsbBus&) = delete;
  UsbBus& operator=(const UsbBus&) = delete;

  bool Attach(const std::string& name, const DeviceStrings& strings,
              std::shared_ptr<HostedDevice> device, std::string* error = nullptr) override;
  void Detach(const std::string& name) override;
  void Send(const std::string& name, std::string_view bytes) override;
  void Post(std::chrono::microseconds delay, std::function<void()> task) override;
  int ConnectionsAccepted(const std::string& name) const override;

  // The variables a program needs to see this bus: the test bed's folder and the preload.
  std::vector<std::pair<std::string, std::string>> Environment() const;
  // The usbfs node of an attached device ("/dev/bus/usb/001/002") as programs name it, and
  // the file that stands for it in the test bed; empty when it is not attached.
  std::string DeviceNode(const std::string& name) const;
  std::string NodeFile(const std::string& name) const;
  // Makes the device's node one that nobody may open for writing, as a node whose permissions
  // leave the user out (the emulated node's own permissions do not hold back root): it stands
  // for a read-only kernel setting from now on. False when the device is not attached.
  bool DenyAccess(const std::string& name);
  static constexpr const char* kDeniedTarget = "/proc/sys/kernel/ostype";
  // The state-changing requests the device's attachments received since last asked (see
  // UsbfsDevice::TakeRequests).
  std::vector<std::string> TakeRequests(const std::string& name);
  // The bus number, and the port a device name was given at its first attach (0: never).
  static constexpr int kBusNumber = 1;
  int Port(const std::string& name) const;

 private:
  struct Slot {
    int port = 0;
    int deviceNumber = 0;  // 0 while away
    std::string syspath;
    std::string node;
    UdevEvents::Properties properties;    // udev's, for its events
    std::shared_ptr<UsbfsDevice> device;  // the present attachment
    // Every attachment so far: a program may still hold an earlier node open and send
    // requests to it.
    std::vector<std::shared_ptr<UsbfsDevice>> attachments;
    int opensBefore = 0;  // opens of earlier attachments
  };

  void AddRootHub();

  UMockdevTestbed* m_testbed = nullptr;
  std::string m_root;
  std::string m_rootHub;
  std::unique_ptr<UdevEvents> m_events;
  mutable std::mutex m_mutex;
  std::map<std::string, Slot> m_slots;
  int m_nextDeviceNumber = 2;  // 1 is the root hub
  int m_nextPort = 1;
  // The thread the devices run on; stopped first, while what its tasks use still exists.
  // Its own lock: umockdev's thread posts the devices' transfers to it while holding a
  // device's lock, which the loop's tasks take after the bus's.
  std::mutex m_loopMutex;
  std::unique_ptr<TaskLoop> m_loop = std::make_unique<TaskLoop>();
};

}  // namespace jxsim
