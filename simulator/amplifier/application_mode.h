// The amplifier's application: answers "$" command lines. Pure logic over the settings and
// identity it is given; the amplifier carries out the answer (output, reset, mode switch).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "amplifier_identity.h"
#include "amplifier_types.h"

namespace jxsim {

class FlashMemory;

// The settings of a new amplifier: everything enabled at position 10, tone bands flat.
AmplifierSettings DefaultSettings();

class ApplicationMode {
 public:
  static constexpr std::size_t kScriptTransferLimit = 64;

  struct Answer {
    enum class Action {
      None,             // nothing to send (an empty line)
      Reply,            // send `transfers`, each as one transfer
      Reset,            // reset: power-on settings and "$SRS" after a second
      EnterBootloader,  // leave the bus and come back in bootloader mode
    };
    Action action = Action::None;
    std::vector<std::string> transfers;
    bool keptStateChanged = false;  // power-on settings or model name changed
  };

  ApplicationMode(AmplifierSettings& current, AmplifierSettings& powerOn,
                  AmplifierIdentity& identity, const FlashMemory& flash)
      : m_current(current), m_powerOn(powerOn), m_identity(identity), m_flash(flash) {}

  // Cuts one host transfer into lines: at CR, at LF, and at its end. Empty lines are left out.
  static std::vector<std::string_view> SplitLines(std::string_view transfer);

  // Answers one line (without its terminator).
  Answer HandleLine(std::string_view line);

  // The settings as a script of set commands in the LPS:0 order, one line each with CR LF.
  static std::vector<std::string> SettingsScript(const AmplifierSettings& settings);
  // Applies script lines (as SettingsScript makes them) to `settings`; false when a line
  // is not a valid set command.
  static bool ApplyScript(const std::vector<std::string>& lines, AmplifierSettings& settings);

 private:
  Answer HandleKnown(std::string_view code, bool hasChannel, char channel, bool hasArgument,
                     std::string_view argument, std::string_view line);
  std::string IdentityText(int item) const;

  AmplifierSettings& m_current;
  AmplifierSettings& m_powerOn;
  AmplifierIdentity& m_identity;
  const FlashMemory& m_flash;
};

}  // namespace jxsim
