// What each command of jx740-ctl does, once its command line has been read (ctl_app.cpp reads
// it): the amplifier it works on, through the console that holds it or on a link of its own,
// and what it prints.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console_client.h"
#include "ctl_app.h"
#include "desk_state.h"
#include "direct_amplifier.h"
#include "port_info.h"

namespace jx::ctl {

struct Options {
  std::string command;
  std::vector<std::string> devices;
  bool all = false;
  bool json = false;
  std::vector<std::string> words;  // FILE, or the set command's words
};

class Ctl {
 public:
  explicit Ctl(const CtlEnvironment& environment) : m_env(environment) {}

  int List(const Options& options);
  int Get(const Options& options);
  int Set(const Options& options);
  int Save(const Options& options);
  int Load(const Options& options);
  int Diff(const Options& options);
  int Watch(const Options& options);

 private:
  // The amplifier one command works on: through the console, or opened here.
  struct Target {
    std::unique_ptr<ConsoleClient> console;
    std::unique_ptr<desk_link::DirectAmplifier> direct;
    jx::amplifier::PortInfo identity;
  };

  // Messages carry file and link names from the command line and texts from amplifiers:
  // escaped, so that none can move the cursor or retitle the terminal.
  int Fail(int status, const std::string& text);
  std::unique_ptr<ConsoleClient> Console() {
    return m_env.useConsole ? ConsoleClient::Find() : nullptr;
  }
  // Finds and opens the asked amplifier (empty: the default); a status when it cannot.
  std::optional<int> Open(const std::string& link, Target& target);
  std::optional<jx::desk::DeskState> ReadDesk(Target& target);

  const CtlEnvironment& m_env;
};

}  // namespace jx::ctl
