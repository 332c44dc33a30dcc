// A device on the real device bus whose answers a test writes: for odd replies that no
// well-behaved amplifier gives (short or unterminated probe replies, answers that come
// only from the n-th probe on, bytes outside lines, lines split over several messages).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bus_server.h"

namespace jxtest {

class ScriptedAmplifier : public jxsim::BusDevice {
 public:
  // Given each transfer the device receives (and how many it received before, from 0),
  // the messages it sends back, each as one bus message; none for silence.
  using Responder =
      std::function<std::vector<std::string>(std::string_view transfer, int transfersBefore)>;

  // Attaches a new device called `name` to `server`; null when the bus refused it.
  static std::shared_ptr<ScriptedAmplifier> Attach(jxsim::BusServer& server,
                                                   const std::string& name,
                                                   const jxsim::DeviceStrings& strings,
                                                   Responder responder);

  ScriptedAmplifier(jxsim::BusServer& server, std::string name, Responder responder);

  void OnTransfer(std::string_view bytes) override;

  void SetResponder(Responder responder);
  // Sends device output now, as one message. Any thread.
  void Send(std::string_view bytes);

  std::vector<std::string> Received() const;
  int CountReceived(std::string_view transfer) const;

  // Answers "$QDI:1" with `banner` and every other transfer with nothing.
  static Responder AnswerProbe(std::string banner = "SCRIPTED");

 private:
  jxsim::BusServer& m_server;
  std::string m_name;
  mutable std::mutex m_mutex;
  Responder m_responder;
  std::vector<std::string> m_received;
};

}  // namespace jxtest
