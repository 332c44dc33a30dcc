/*
 * Builds the emulated USB bus on a umockdev test bed. The constructor makes the test bed, its root
 * hub and the udev event writer. Attach gives each named device a slot that keeps its port across
 * re-attaches and takes a fresh device number each time; it hooks a UsbfsDevice's ioctl handler to
 * the node, writes the node file and sysfs descriptors, registers the device with umockdev, and
 * only then announces it. Detach reverses this but keeps the old UsbfsDevice in the slot's
 * attachment list. m_mutex guards the slots; m_loopMutex guards only the task loop that carries
 * bulk OUT transfers to the HostedDevice.
 */
#include "usb_bus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "bridge_chip.h"
#include "usbfs_device.h"

namespace jxsim {

namespace {

constexpr const char* kPreload = "libumockdev-preload.so.0";
constexpr int kUsbDeviceMajor = 189;

// Zero-pads to three digits, the form usbfs uses for bus and device numbers: 1 gives "001" and 42
// gives "042".
std::string Three(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "%03d", number);
  return text;
}

// Lowercases ASCII only, whatever the locale, so a hex id such as "1D6B" becomes "1d6b".
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// The kernel's PRODUCT property: vendor/product/release in hex without leading zeros.
std::string ProductProperty(const DeviceStrings& strings) {
  // Lowercases the id and strips its leading zeros, keeping one "0" for an all-zero id: "0403"
  // gives "403" and "0000" gives "0".
  auto trimmed = [](const std::string& id) {
    std::string text = Lower(id);
    const std::size_t first = text.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : text.substr(first);
  };
  return trimmed(strings.vendorId) + "/" + trimmed(strings.productId) + "/100";
}

// A device with its sysfs attributes and udev properties, as the kernel and udev show a USB
// device; no event is sent.
std::string AddDevice(UMockdevTestbed* testbed, const std::string& name, const char* parent,
                      const std::vector<std::string>& attributes,
                      const std::vector<std::string>& properties) {
  // umockdev takes NULL-terminated arrays of alternating name and value C strings; these pointers
  // borrow from the caller's strings, which outlive the call.
  std::vector<char*> a;
  std::vector<char*> p;
  for (const std::string& s : attributes)
    a.push_back(const_cast<char*>(s.c_str()));
  for (const std::string& s : properties)
    p.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  p.push_back(nullptr);
  // Yields the new device's sysfs path, or an empty string when umockdev returns none; the GLib
  // string is freed once it has been copied.
  gchar* syspath =
      umockdev_testbed_add_devicev(testbed, "usb", name.c_str(), parent, a.data(), p.data());
  std::string path = syspath != nullptr ? syspath : "";
  g_free(syspath);
  return path;
}

// Turns name/value pairs into the alternating list AddDevice wants: {{"A","1"},{"B","2"}} gives A,
// 1, B, 2.
std::vector<std::string> Flatten(const UdevEvents::Properties& properties) {
  std::vector<std::string> words;
  for (const auto& [name, value] : properties) {
    words.push_back(name);
    words.push_back(value);
  }
  return words;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // Creates or truncates the file with mode 0644 and writes the bytes with a single write; when
  // open fails, nothing is written and no error is reported.
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    ::close(fd);
  }
}

void SetBinary(UMockdevTestbed* testbed, const std::string& syspath, const char* attribute,
               const std::string& bytes) {
  // The bytes are copied into a guint8 buffer because umockdev's binary setter takes bytes and a
  // gint length.
  std::vector<guint8> data(bytes.begin(), bytes.end());
  umockdev_testbed_set_attribute_binary(testbed, syspath.c_str(), attribute, data.data(),
                                        static_cast<gint>(data.size()));
}

}  // namespace

// m_root must be known before the UdevEvents writer is built on it. The root hub takes device
// number 1, which Attach never hands out, because numbering starts at 2 and wraps back to 2.
UsbBus::UsbBus() {
  m_testbed = umockdev_testbed_new();
  if (m_testbed == nullptr) {
    throw std::runtime_error("cannot make an emulated USB bus (umockdev)");
  }
  // The root folder is copied into m_root and the GLib copy is freed.
  gchar* root = umockdev_testbed_get_root_dir(m_testbed);
  m_root = root;
  g_free(root);
  m_events = std::make_unique<UdevEvents>(m_root);
  AddRootHub();
}

UsbBus::~UsbBus() {
  // The loop goes first, taken out under its lock and stopped outside it, so that umockdev's
  // thread neither posts to it meanwhile nor waits on a task that waits on that thread.
  std::unique_ptr<TaskLoop> loop;
  {
    std::lock_guard lock(m_loopMutex);
    loop = std::move(m_loop);
  }
  // The loop is destroyed outside m_loopMutex. Any Post that comes later finds m_loop null and
  // drops its task.
  loop.reset();
  // The test bed is released only after no loop task can still run.
  g_object_unref(m_testbed);
}

void UsbBus::AddRootHub() {
  // The root hub's node is always device 001 of the bus, for example "/dev/bus/usb/001/001". Its
  // "dev" minor is (bus - 1) * 128, which gives "189:0" on bus 1.
  const std::string node = "/dev/bus/usb/" + Three(kBusNumber) + "/001";
  m_rootHub = AddDevice(
      m_testbed, "usb" + std::to_string(kBusNumber), nullptr,
      {"busnum", std::to_string(kBusNumber), "devnum", "1", "speed", "480", "bConfigurationValue",
       "1", "idVendor", "1d6b", "idProduct", "0002", "maxchild", "127", "dev",
       std::to_string(kUsbDeviceMajor) + ":" + std::to_string((kBusNumber - 1) * 128)},
      {"DEVNAME", node, "DEVTYPE", "usb_device", "BUSNUM", Three(kBusNumber), "DEVNUM", "001",
       "PRODUCT", "1d6b/2/100", "ID_VENDOR_ID", "1d6b", "ID_MODEL_ID", "0002"});
  // A hub's device descriptor and configuration: class 9, one interrupt endpoint.
  std::string descriptors = BridgeChip::DeviceDescriptor(0x1d6b, 0x0002);
  // Byte 4 of a device descriptor is bDeviceClass, and 9 is the hub class.
  descriptors[4] = 9;
  // Bytes 14 to 16 are the string indexes for manufacturer, product and serial; 0 means the hub
  // has no such string.
  descriptors[14] = descriptors[15] = descriptors[16] = 0;  // no strings
  const unsigned char hubConfiguration[] = {9, 2, 25, 0, 1, 1, 0, 0xE0, 0, 9, 4, 0, 0,
                                            1, 9, 0,  0, 0, 7, 5, 0x81, 3, 4, 0, 12};
  descriptors.append(reinterpret_cast<const char*>(hubConfiguration), sizeof hubConfiguration);
  SetBinary(m_testbed, m_rootHub, "descriptors", descriptors);
}

bool UsbBus::Attach(const std::string& name, const DeviceStrings& strings,
                    std::shared_ptr<HostedDevice> device, std::string* error) {
  std::lock_guard lock(m_mutex);
  // operator[] creates a slot the first time a name is used. Slots are never erased, so a name
  // keeps its port and its attachment history across Detach and Attach.
  Slot& slot = m_slots[name];
  if (slot.deviceNumber != 0) {
    if (error)
      *error = "a device named '" + name + "' is attached already";
    return false;
  }
  // Ports are handed out once per name. The first attach of "a" gets port 1 and "b" then gets 2;
  // "a" attached again stays on 1.
  if (slot.port == 0) {
    slot.port = m_nextPort++;
  }
  // After 127 the count goes back to 2 and skips the root hub's 1, so numbers run 2 to 127 and
  // then 2, 3 and so on.
  if (m_nextDeviceNumber > 127) {
    m_nextDeviceNumber = 2;  // numbers wrap as the kernel's do
  }
  slot.deviceNumber = m_nextDeviceNumber++;
  // Device number 2 on bus 1 gives "/dev/bus/usb/001/002".
  slot.node = "/dev/bus/usb/" + Three(kBusNumber) + "/" + Three(slot.deviceNumber);

  // The sink holds the hosted device only weakly. A transfer posted after the HostedDevice is gone
  // is dropped and does not keep it alive.
  std::weak_ptr<HostedDevice> hosted = device;
  auto usbfs =
      std::make_shared<UsbfsDevice>(strings, [this, hosted](std::vector<std::string> transfers) {
        // Transfers reach the hosted device as a zero-delay loop task, not on umockdev's thread,
        // which calls the sink while holding the UsbfsDevice's lock.
        Post(std::chrono::microseconds{0}, [hosted, transfers = std::move(transfers)] {
          if (auto target = hosted.lock()) {
            for (const std::string& transfer : transfers) {
              target->OnTransfer(transfer);
            }
          }
        });
      });
  // The node's handler is in place before anyone can learn of the node.
  GError* failure = nullptr;
  // On failure the slot keeps its port, but its device number goes back to 0 so the name counts as
  // absent. The number already drawn from m_nextDeviceNumber is not given back.
  if (!umockdev_testbed_attach_ioctl(m_testbed, slot.node.c_str(), usbfs->Handler(), &failure)) {
    if (error)
      *error = std::string("cannot emulate ") + slot.node + ": " +
               (failure != nullptr ? failure->message : "umockdev failed");
    if (failure != nullptr)
      g_error_free(failure);
    slot.deviceNumber = 0;
    return false;
  }
  // Kept in the slot because both the add and the remove events carry the same properties.
  slot.properties = {{"DEVNAME", slot.node},
                     {"DEVTYPE", "usb_device"},
                     {"BUSNUM", Three(kBusNumber)},
                     {"DEVNUM", Three(slot.deviceNumber)},
                     {"PRODUCT", ProductProperty(strings)},
                     {"TYPE", "0/0/0"},
                     {"ID_VENDOR_ID", Lower(strings.vendorId)},
                     {"ID_MODEL_ID", Lower(strings.productId)},
                     {"ID_SERIAL_SHORT", strings.serial}};
  // The node itself: a file in the test bed that the preload opens in its place.
  const std::filesystem::path file = m_root + slot.node;
  // Errors from creating folders or the symlink land in ec and are not checked.
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // An empty NodeTarget means a plain empty file stands for the node; any other target makes the
  // node a symlink to it.
  if (usbfs->NodeTarget().empty()) {
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
    }
  } else {
    std::filesystem::create_symlink(usbfs->NodeTarget(), file, ec);
  }
  // Everything a listener reads is in place before the device is announced: umockdev announces
  // it itself at its creation in a program run under its preload (a test).
  const std::string kernelName = std::to_string(kBusNumber) + "-" + std::to_string(slot.port);
  const std::string devicePath = "/sys/devices/usb" + std::to_string(kBusNumber) + "/" + kernelName;
  std::filesystem::create_directories(m_root + devicePath, ec);
  // The descriptors file is written straight into the test bed's folder before AddDevice, so it is
  // there when umockdev announces the device.
  WriteFile(m_root + devicePath + "/descriptors", usbfs->SysfsDescriptors());
  // Named by its path below /sys/devices rather than by its parent: umockdev checks a
  // parent's path as the preloaded programs see it, and this process need not be one of them.
  slot.syspath =
      AddDevice(m_testbed, "usb" + std::to_string(kBusNumber) + "/" + kernelName, nullptr,
                {"busnum",
                 std::to_string(kBusNumber),
                 "devnum",
                 std::to_string(slot.deviceNumber),
                 "devpath",
                 std::to_string(slot.port),
                 "speed",
                 "12",
                 "bConfigurationValue",
                 "1",
                 "bNumInterfaces",
                 " 1",
                 "bMaxPacketSize0",
                 "64",
                 "idVendor",
                 Lower(strings.vendorId),
                 "idProduct",
                 Lower(strings.productId),
                 "manufacturer",
                 BridgeChip::kManufacturer,
                 "product",
                 strings.description,
                 "serial",
                 strings.serial,
                 "dev",
                 std::to_string(kUsbDeviceMajor) + ":" +
                     std::to_string((kBusNumber - 1) * 128 + slot.deviceNumber - 1)},
                Flatten(slot.properties));
  // The attachment is stored both as the present device and in the list of all attachments that
  // TakeRequests drains.
  slot.device = usbfs;
  slot.attachments.push_back(usbfs);
  // Outside a preloaded program umockdev sends no event, so the add event is written here.
  // Dropping the four characters of "/sys" leaves "/devices/usb1/1-3".
  if (!umockdev_in_mock_environment()) {
    m_events->Send("add", slot.syspath.substr(4), "usb", slot.properties);
  }
  return true;
}

void UsbBus::Detach(const std::string& name) {
  std::lock_guard lock(m_mutex);
  auto it = m_slots.find(name);
  // Unknown names and names already detached are ignored.
  if (it == m_slots.end() || it->second.deviceNumber == 0) {
    return;
  }
  Slot& slot = it->second;
  // Unplug comes first, so reads in flight end with -ESHUTDOWN and the node's terminal hangs up
  // before listeners hear of the removal.
  slot.device->Unplug();
  m_events->Send("remove", slot.syspath.substr(4), "usb", slot.properties);
  // The ioctl handler is detached and the device removed from umockdev before its node file is
  // deleted.
  umockdev_testbed_detach_ioctl(m_testbed, slot.node.c_str(), nullptr);
  umockdev_testbed_remove_device(m_testbed, slot.syspath.c_str());
  std::error_code ec;
  std::filesystem::remove(m_root + slot.node, ec);
  // This attachment's opens are added to opensBefore before the pointer is dropped, so
  // ConnectionsAccepted keeps counting them. The UsbfsDevice itself lives on in attachments.
  slot.opensBefore += slot.device->Opens();
  slot.device.reset();
  // The port and the attachment list stay in the slot for the name's next Attach.
  slot.deviceNumber = 0;
  slot.syspath.clear();
  slot.node.clear();
}

void UsbBus::Send(const std::string& name, std::string_view bytes) {
  // The device is copied out under m_mutex and queued outside it, so the bus lock is not held
  // while UsbfsDevice takes its own lock.
  std::shared_ptr<UsbfsDevice> device;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_slots.find(name);
    if (it == m_slots.end() || !it->second.device) {
      return;
    }
    device = it->second.device;
  }
  device->Queue(bytes);
}

void UsbBus::Post(std::chrono::microseconds delay, std::function<void()> task) {
  std::lock_guard lock(m_loopMutex);
  if (m_loop) {
    // Tasks posted after the destructor has taken the loop are dropped silently.
    m_loop->Post(delay, std::move(task));
  }
}

int UsbBus::ConnectionsAccepted(const std::string& name) const {
  std::lock_guard lock(m_mutex);
  auto it = m_slots.find(name);
  if (it == m_slots.end()) {
    return 0;
  }
  // Opens are summed over every attachment. Two opens before a re-attach plus one on the present
  // device give 3; a name that is away reports only opensBefore.
  return it->second.opensBefore + (it->second.device ? it->second.device->Opens() : 0);
}

std::vector<std::pair<std::string, std::string>> UsbBus::Environment() const {
  std::string preload = kPreload;
  // umockdev's preload goes first, then this process's own LD_PRELOAD. With "libx.so" set, the
  // result is "libumockdev-preload.so.0:libx.so".
  if (const char* existing = std::getenv("LD_PRELOAD"); existing != nullptr && *existing != '\0') {
    preload += ":" + std::string(existing);
  }
  return {{"UMOCKDEV_DIR", m_root}, {"LD_PRELOAD", preload}};
}

std::string UsbBus::DeviceNode(const std::string& name) const {
  std::lock_guard lock(m_mutex);
  auto it = m_slots.find(name);
  return it == m_slots.end() ? std::string() : it->second.node;
}

std::string UsbBus::NodeFile(const std::string& name) const {
  const std::string node = DeviceNode(name);
  // An absent device gives an empty string rather than the bare root.
  return node.empty() ? node : m_root + node;
}

bool UsbBus::DenyAccess(const std::string& name) {
  const std::string file = NodeFile(name);
  if (file.empty()) {
    return false;
  }
  std::error_code ec;
  // The node file is replaced by a symlink to kDeniedTarget. create_symlink resets ec, so the
  // result reports only whether the symlink was made.
  std::filesystem::remove(file, ec);
  std::filesystem::create_symlink(kDeniedTarget, file, ec);
  return !ec;
}

std::vector<std::string> UsbBus::TakeRequests(const std::string& name) {
  std::vector<std::shared_ptr<UsbfsDevice>> devices;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_slots.find(name);
    if (it == m_slots.end()) {
      return {};
    }
    // The attachment list is copied under the lock and each attachment is drained outside it.
    // Requests sent to earlier attachments' nodes are returned too, oldest attachment first.
    devices = it->second.attachments;
  }
  std::vector<std::string> requests;
  for (const auto& device : devices) {
    for (std::string& request : device->TakeRequests()) {
      requests.push_back(std::move(request));
    }
  }
  return requests;
}

int UsbBus::Port(const std::string& name) const {
  std::lock_guard lock(m_mutex);
  auto it = m_slots.find(name);
  // 0 for a name that was never attached.
  return it == m_slots.end() ? 0 : it->second.port;
}

}  // namespace jxsim
