// What the updater window tells about its update attempts: the history line of each attempt,
// written as soon as the attempt ends, and the window messages that name the amplifier they
// are about by its link name and model.
#pragma once

#include <string>

#include "attempt_end.h"
#include "device_access.h"
#include "update_history.h"
#include "window_messages.h"

namespace jx {

class AttemptReport {
 public:
  AttemptReport(amplifier::DeviceAccess& device, WindowMessages& messages)
      : m_device(device), m_messages(messages) {}

  // One history line for the amplifier of `link` and the image of `imageVersion`, saying how
  // the attempt ended. Its model and version before come from what it reported before its
  // update (or now, when it was not sent away). A line with a failed step marks the attempt's
  // failure as recorded. A line that cannot be written is told on the error output, the first
  // time only; the history may hold the window's thread up to its turn wait.
  void Record(const std::string& link, const std::string& imageVersion, const AttemptEnd& end);
  // "amp1 KT260": the link name and the model the amplifier reported (now or before its
  // update); the link name alone when no model is known.
  std::string Subject(const std::string& link) const;
  // A window message about the amplifier of `link`.
  void Tell(const std::string& link, const std::string& text);

  static constexpr const char* kCaption = "JX740 Updater";

 private:
  amplifier::DeviceAccess& m_device;
  WindowMessages& m_messages;
  UpdateHistory m_history;
  bool m_historyWarned = false;
};

}  // namespace jx
