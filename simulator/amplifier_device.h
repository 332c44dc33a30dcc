// Runs an Amplifier as a device of a face (the device bus, emulated USB): its transfers come
// from the face, its output and timers go through it, so all of its logic runs on the face's
// thread.
#pragma once

#include <memory>
#include <string>

#include "amplifier.h"
#include "amplifier_host.h"
#include "device_face.h"

namespace jxsim {

class AmplifierDevice : public HostedDevice,
                        public AmplifierHost,
                        public std::enable_shared_from_this<AmplifierDevice> {
 public:
  // Told about what the amplifier does; called on the server thread.
  class Listener {
   public:
    virtual ~Listener() = default;
    // An attach, a detach or a mode switch, as a line for people.
    virtual void OnEvent(const std::string& line) = 0;
    // One transfer either way, as a line for people.
    virtual void OnTransferLog(const std::string& line) = 0;
    virtual void OnModeChanged(const std::string& name) = 0;
    virtual void OnKeptStateChanged(const std::string& name) = 0;
  };

  AmplifierDevice(DeviceFace& face, std::string name, Listener& listener)
      : m_face(face), m_name(std::move(name)), m_listener(listener) {}

  // Creates the amplifier; call once, before anything else.
  void Create(AmplifierIdentity identity, FlashMemory flash, AmplifierSettings powerOn,
              AmplifierTimings timings);
  Amplifier& Amp() { return *m_amplifier; }
  const Amplifier& Amp() const { return *m_amplifier; }
  const std::string& Name() const { return m_name; }
  // Why the last attach failed.
  const std::string& AttachError() const { return m_attachError; }
  void SetLogTransfers(bool on) { m_logTransfers = on; }

  void OnTransfer(std::string_view bytes) override;

  bool Appear(AmplifierMode mode, const DeviceStrings& strings) override;
  void Disappear() override;
  void Send(std::string_view bytes) override;
  void Schedule(std::chrono::microseconds delay, std::function<void()> task) override;
  void Changed() override;
  void Received(std::string_view bytes) override;

  // A transfer as people read it: text with escapes in application mode, hex otherwise.
  static std::string Describe(std::string_view bytes, bool binary);

 private:
  DeviceFace& m_face;
  std::string m_name;
  Listener& m_listener;
  std::unique_ptr<Amplifier> m_amplifier;
  std::string m_attachError;
  AmplifierMode m_lastMode = AmplifierMode::Away;  // mode of the last attach
  bool m_logTransfers = false;
};

}  // namespace jxsim
