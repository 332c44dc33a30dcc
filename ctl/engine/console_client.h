// The console's desk on the session bus: while the console holds an amplifier, this program
// asks it to read, set, load and save, and the console moves its desk and sends the commands
// as if its operator had.
#pragma once

#include <QDBusInterface>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "desk_change.h"
#include "desk_recorder.h"
#include "port_info.h"

namespace jx::ctl {

class ConsoleClient {
 public:
  // Set, load and save wait this long for the console (a load sends 31 commands).
  static constexpr int kCallTimeoutMs = 20000;

  // The console on the session bus, when one runs and holds an amplifier; null otherwise
  // (no session bus, no console, or a console connected to nothing).
  static std::unique_ptr<ConsoleClient> Find();

  const std::string& LinkName() const { return m_link; }
  jx::amplifier::PortInfo Identity();
  std::optional<jx::desk::DeskState> Desk();
  // True when the console's amplifier confirmed every command; `error` tells why not.
  bool Set(const jx::desk::DeskChange& change, std::string& error);
  // The console reads the file and applies it (Open); empty when done, else why not. The
  // path goes as it is, byte for byte.
  std::string Load(const std::string& absolutePath);
  // The console saves its desk (Save As); empty when done, else why not.
  std::string Save(const std::string& absolutePath);
  // Hands each change the console reports to `sink` until `stop` is set or the console
  // leaves the bus.
  void Watch(const std::atomic<bool>& stop, const jx::desk::DeskRecorder::ChangeSink& sink);

 private:
  explicit ConsoleClient(std::unique_ptr<QDBusInterface> desk, std::string link)
      : m_desk(std::move(desk)), m_link(std::move(link)) {}
  std::string CallForText(const char* method, const std::string& path);

  std::unique_ptr<QDBusInterface> m_desk;
  std::string m_link;
};

}  // namespace jx::ctl
