// Where the bootloader protocol shows its failures. The updater window shows each as a
// message box with no owner, the given caption and a single OK button, and returns when
// it is closed; tests record the texts.
#pragma once

#include <string_view>

namespace jx {

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void ShowMessage(std::string_view caption, std::string_view text) = 0;
};

}  // namespace jx
