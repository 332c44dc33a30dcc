// The steps of an amplifier's firmware update, written once for the updater window and for
// jx740-update: the switch into the bootloader, the look that tells whether the amplifier has
// left after it, programming in the bootloader (which restarts it), the rule for an amplifier
// seen in its bootloader after a restart, and the confirmation once it is back in its
// application. Each step does its part over the amplifier access and says what happened; the
// waiting between steps is the caller's: the window's timers and device events, or blocking
// looks on one of jx740-update's threads. Nothing here waits longer than the exchanges of a
// step with the amplifier (see DeviceAccess and BootloaderClient).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "attempt_end.h"
#include "bootloader_client.h"
#include "bootloader_step.h"
#include "device_access.h"
#include "firmware_image.h"
#include "message_sink.h"
#include "progress_indicator.h"

namespace jx {

class UpdateSteps : private MessageSink {
 public:
  using Clock = std::chrono::steady_clock;

  // `shown`: where the bootloader protocol's failures go (the window's messages, or what the
  // command line keeps of them).
  UpdateSteps(amplifier::DeviceAccess& device, MessageSink& shown);
  UpdateSteps(const UpdateSteps&) = delete;
  UpdateSteps& operator=(const UpdateSteps&) = delete;

  // The switch: writes the switch into the bootloader to the open amplifier, which runs its
  // application, and remembers it as awaited back, with what it reported and whether its
  // firmware needs the legacy set-up when it returns. The amplifier stays open. False when the
  // switch could not be written (it is remembered as awaited all the same).
  bool SwitchToBootloader();

  // One look of the wait for the amplifier of `link` to leave after its switch at `switched`:
  // Left once it is no longer on the bus in its application (gone, or back in its bootloader
  // already); NotYet while it is and `bound` has not passed; Ignored once it has. A bridge chip
  // can take seconds to leave, so the caller looks again until one of the first two.
  enum class Leaving { Left, NotYet, Ignored };
  Leaving LookForLeaving(const std::string& link, Clock::time_point switched,
                         Clock::duration bound);
  // The amplifier of `link`, sent into its bootloader, has never left and is still listed in
  // its application (listing only; opens nothing).
  bool StillInApplication(const std::string& link);

  // Programming: one attempt at the open amplifier in its bootloader (see ProgramInBootloader:
  // identify, check the fit, program with each page's retries, restart). `end` says why the
  // attempt ended when it did not program, with the bootloader's own message.
  struct Programming {
    BootloaderStepResult result = BootloaderStepResult::NotIdentified;
    std::optional<AttemptEnd> end;
  };
  Programming Program(const FirmwareImage* image, ProgressIndicator* progress,
                      const std::function<void(bool busy)>& busy);
  // What the bootloader reported of itself at the latest programming.
  const BootloaderInfo& Bootloader() const { return m_client.Info(); }

  // The restart wait: whether an amplifier found in its bootloader after it was restarted is
  // back there, to be programmed again, rather than not gone yet. It is once it has been seen
  // away, or once a restart that was not taken has had its time.
  static bool BackInBootloader(bool seenAway, Clock::duration sinceRestart);

  // The confirmation of the open amplifier, back in its application from an update.
  struct ReturnSetUp {
    std::string commandFile;         // the operator's commands after an update; empty: none
    std::function<void()> announce;  // called before each set-up script is sent
    bool rereadModel = false;        // the model name is read again afterwards (to be shown)
  };
  struct Confirmation {
    bool upToDate = false;  // it runs `imageVersion`
    std::string version;    // what it runs
    // The latest programming here wrote and sealed it without a fault, and an attempt's
    // failure has been recorded already (when it is still remembered as awaited).
    bool programmed = false;
    bool failureRecorded = false;
  };
  // Reads its version against the image's, marks it as running its application, and gives one
  // that is up to date its set-up: the legacy set-up where its old firmware needs it, then the
  // command file. It stays remembered as awaited until the caller has recorded the attempt and
  // calls DeviceAccess::ReturnHandled.
  Confirmation Confirm(const std::string& imageVersion, const ReturnSetUp& setUp);

 private:
  void ShowMessage(std::string_view caption, std::string_view text) override;

  amplifier::DeviceAccess& m_device;
  MessageSink& m_shown;
  BootloaderClient m_client;
  std::string m_lastMessage;  // the bootloader's, during the latest programming
};

}  // namespace jx
