/*
 * A scripted bus device: each transfer the server delivers is recorded under m_mutex and passed to
 * the current responder. The responder's replies go back through the server under the device's
 * name. Tests read the record afterwards with Received and CountReceived, and may swap the
 * responder at any time.
 */
#include "scripted_amplifier.h"

#include <algorithm>

namespace jxtest {

std::shared_ptr<ScriptedAmplifier> ScriptedAmplifier::Attach(jxsim::BusServer& server,
                                                             const std::string& name,
                                                             const jxsim::DeviceStrings& strings,
                                                             Responder responder) {
  // The device exists before the server is asked; when the server refuses the name, this
  // shared_ptr is the only owner and the device is freed on return.
  auto device = std::make_shared<ScriptedAmplifier>(server, name, std::move(responder));
  if (!server.Attach(name, strings, device)) {
    return nullptr;
  }
  return device;
}

ScriptedAmplifier::ScriptedAmplifier(jxsim::BusServer& server, std::string name,
                                     Responder responder)
    : m_server(server), m_name(std::move(name)), m_responder(std::move(responder)) {}

void ScriptedAmplifier::OnTransfer(std::string_view bytes) {
  std::vector<std::string> replies;
  {
    std::lock_guard lock(m_mutex);
    // The count before this transfer: the first transfer gets 0, the third gets 2.
    const int before = static_cast<int>(m_received.size());
    m_received.emplace_back(bytes);
    if (m_responder) {
      replies = m_responder(bytes, before);
    }
  }
  // Replies go out only after the lock is released, so m_mutex is never held while the server
  // sends; empty strings are skipped rather than sent as empty messages.
  for (const std::string& reply : replies) {
    if (!reply.empty()) {
      m_server.Send(m_name, reply);
    }
  }
}

void ScriptedAmplifier::SetResponder(Responder responder) {
  std::lock_guard lock(m_mutex);
  m_responder = std::move(responder);
}

void ScriptedAmplifier::Send(std::string_view bytes) {
  m_server.Send(m_name, bytes);
}

std::vector<std::string> ScriptedAmplifier::Received() const {
  std::lock_guard lock(m_mutex);
  return m_received;
}

int ScriptedAmplifier::CountReceived(std::string_view transfer) const {
  std::lock_guard lock(m_mutex);
  // Counts whole transfers equal to `transfer`, not transfers that merely contain it.
  return static_cast<int>(std::count(m_received.begin(), m_received.end(), transfer));
}

ScriptedAmplifier::Responder ScriptedAmplifier::AnswerProbe(std::string banner) {
  // banner is captured by value, so the responder stays valid after the argument is gone.
  return [banner](std::string_view transfer, int) -> std::vector<std::string> {
    if (transfer == "$QDI:1\r\n") {
      return {"$QDI:1:" + banner + "\r\n"};
    }
    return {};
  };
}

}  // namespace jxtest
