// Where the link's amplifiers sit for a test: a device bus served by the simulator, or USB
// through a fake libusb beneath the bridge's classes. A test written against a transport runs
// unchanged on each; another transport needs only a fixture of its own.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace linktest {

class TransportFixture {
 public:
  virtual ~TransportFixture() = default;

  // Attaches a KT260 amplifier named `name`; the link lists amplifiers in the order they
  // were attached.
  virtual void Attach(const std::string& name) = 0;
  // Pulls the amplifier out and plugs it straight back, as a power blip or a re-enumeration
  // does; returns once it is attached again and answers.
  virtual void Replug(const std::string& name) = 0;
  // Input `channel`'s (1 to 6) volume position as the amplifier holds it now.
  virtual int InputLevel(const std::string& name, int channel) = 0;
};

struct TransportKind {
  std::string name;  // the test name's suffix
  std::function<std::unique_ptr<TransportFixture>()> make;
  friend void PrintTo(const TransportKind& kind, std::ostream* out) { *out << kind.name; }
};

// The transports this build has.
std::vector<TransportKind> Transports();

}  // namespace linktest
