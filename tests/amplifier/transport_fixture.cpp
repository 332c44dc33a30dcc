/*
 * Provides the two transports that Transports() offers, one fixture for each. BusTransport plugs
 * simulator amplifiers onto a private temporary bus, while FakeUsbTransport gives the bridge a
 * fake libusb with four ports that start unplugged and answers their transfers itself. Each
 * constructor installs its own USB API in the bridge singleton, so the fixture constructed last
 * decides what the bridge lists.
 */
#include "transport_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "bridge.h"
#include "fake_usb.h"
#include "simulator.h"
#include "temporary_bus.h"

namespace linktest {

namespace {

using namespace std::chrono_literals;

// Virtual amplifiers on a private device bus; real USB is kept out of the listing.
class BusTransport : public TransportFixture {
 public:
  BusTransport() {
    // An empty fake keeps any real USB amplifier out of this fixture's listing.
    jxbridge::Bridge::Instance().UseUsbApi(
        std::make_shared<jxtest::FakeUsb>(std::vector<jxtest::FakeUsb::Device>{}));
  }

  void Attach(const std::string& name) override {
    jxsim::AmplifierOptions options;
    options.name = name;
    options.model = "KT260";
    ASSERT_TRUE(m_simulator.Plug(options));
  }

  void Replug(const std::string& name) override {
    ASSERT_TRUE(m_simulator.Unplug(name));
    jxsim::AmplifierOptions options;
    options.name = name;
    ASSERT_TRUE(m_simulator.Plug(options));
    // Replug returns only after the simulator reports the application mode, waiting up to ten
    // seconds.
    ASSERT_TRUE(m_simulator.WaitForMode(name, jxsim::AmplifierMode::Application, 10s));
  }

  int InputLevel(const std::string& name, int channel) override {
    const auto status = m_simulator.Status(name);
    // Maps channel 1 to 6 onto index 0 to 5, and returns -1 when the simulator holds no status for
    // the name.
    return status ? status->current.inputLevel[channel - 1] : -1;
  }

 private:
  jxtest::TemporaryBus m_bus;
  jxsim::Simulator m_simulator{m_bus.Path()};
};

// Amplifiers on USB ports 1-1, 1-2, ... of a fake libusb, each answering the console's lines
// as the amplifier does (identity, input volume, and an echo of everything else). The device
// bus stays empty.
class FakeUsbTransport : public TransportFixture {
 public:
  static constexpr int kPorts = 4;

  FakeUsbTransport() {
    std::vector<jxtest::FakeUsb::Device> devices(kPorts);
    for (int i = 0; i < kPorts; ++i) {
      devices[i].info = {
          0x10C4, 0xEA61, 3, 2, 1, static_cast<uint8_t>(10 + i), {static_cast<uint8_t>(i + 1)}};
      devices[i].gone = true;  // until attached
    }
    m_usb = std::make_shared<jxtest::FakeUsb>(devices);
    for (int i = 0; i < kPorts; ++i) {
      m_usb->Answer(i, [this, i](const std::string& transfer) { return Answer(i, transfer); });
    }
    jxbridge::Bridge::Instance().UseUsbApi(m_usb);
  }

  void Attach(const std::string& name) override {
    // Ports are handed out in attach order; a fifth Attach fails the assertion.
    const size_t port = m_ports.size();
    ASSERT_LT(port, static_cast<size_t>(kPorts));
    m_ports[name] = port;
    PowerOn(port);
    m_usb->PlugBack(port);
  }

  void Replug(const std::string& name) override {
    // at() throws for a name that was never attached.
    const size_t port = m_ports.at(name);
    m_usb->Unplug(port);
    PowerOn(port);
    m_usb->PlugBack(port);
  }

  int InputLevel(const std::string& name, int channel) override {
    std::lock_guard lock(m_mutex);
    // Locked because Answer writes the same levels from the fake's event thread.
    return m_levels[m_ports.at(name)][channel - 1];
  }

 private:
  void PowerOn(size_t port) {
    std::lock_guard lock(m_mutex);
    // All six inputs return to level 10 at each power-on, so a Replug also resets the volumes.
    m_levels[port].assign(6, 10);
  }

  // Called by the fake with its lock held, on the thread that handles events.
  std::string Answer(size_t port, const std::string& transfer) {
    static const char* const kIdentity[] = {"JX740 Version Feb 20 2025 11:38:00",
                                            "JX740",
                                            "C",
                                            "KT260",
                                            "2025.02.20.1138",
                                            "Feb 20 2025",
                                            "11:38:00"};
    std::string reply;
    size_t at = 0;
    while (at < transfer.size()) {
      // Splits the transfer at CR or LF and skips the empty piece between them; for example,
      // "$QDI:4\r\n" yields "$QDI:4", which gets back "$QDI:4:KT260\r\n" ('4' - '1' = 3).
      size_t end = transfer.find_first_of("\r\n", at);
      if (end == std::string::npos) {
        end = transfer.size();
      }
      const std::string line = transfer.substr(at, end - at);
      at = end + 1;
      if (line.size() == 6 && line.starts_with("$QDI:") && line[5] >= '1' && line[5] <= '7') {
        reply += line + ":" + kIdentity[line[5] - '1'] + "\r\n";
      } else if (line.size() == 9 && line.starts_with("$SVI:")) {
        std::lock_guard lock(m_mutex);
        m_levels[port][line[5] - '1'] = std::stoi(line.substr(7));
        reply += line + "\r\n";
      } else if (!line.empty()) {
        reply += line + "\r\n";
      }
    }
    return reply;
  }

  jxtest::TemporaryBus m_bus;  // an empty bus: only the fake's amplifiers are listed
  std::shared_ptr<jxtest::FakeUsb> m_usb;
  std::map<std::string, size_t> m_ports;
  std::mutex m_mutex;
  std::map<size_t, std::vector<int>> m_levels;
};

}  // namespace

std::vector<TransportKind> Transports() {
  return {
      {"DeviceBus", [] { return std::make_unique<BusTransport>(); }},
      {"FakeUsb", [] { return std::make_unique<FakeUsbTransport>(); }},
  };
}

}  // namespace linktest
