// The requests that reach a running jx740-sim through its control socket (plug, unplug,
// list, fault, settings), checked and carried out on its Simulator. Nothing a client sends
// can do more than fail with a reason.
#pragma once

#include <string>
#include <vector>

#include "simulator.h"

namespace jxsim {

class ControlCommands {
 public:
  explicit ControlCommands(Simulator& simulator) : m_simulator(simulator) {}

  // `arguments` is the command line after the program name ("plug", "amp2", "--model", ...).
  // True when carried out; `reply` holds the text to show (the reason when refused).
  bool Execute(const std::vector<std::string>& arguments, std::string* reply);

  // The arguments of `plug` after the word itself: NAME and its options.
  static bool ParsePlug(const std::vector<std::string>& arguments, AmplifierOptions* options,
                        std::string* error);
  // The arguments of `fault` after NAME: KIND and its argument.
  static bool ParseFault(const std::vector<std::string>& arguments, AmplifierFault* fault,
                         std::string* error);
  static bool IsKnownModel(const std::string& model);

  static std::string FormatList(const std::vector<AmplifierStatus>& amplifiers);
  static std::string FormatSettings(const AmplifierStatus& status);

 private:
  Simulator& m_simulator;
};

const char* ModeText(AmplifierMode mode);

}  // namespace jxsim
