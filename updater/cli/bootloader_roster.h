// The amplifiers that an update has taken into their bootloader and not yet brought back,
// kept so that a signal handler can name them when the program is stopped at once (a second
// Ctrl+C): such an amplifier does nothing but wait for an update until it gets one, and the
// person who stopped it needs the exact command that finishes it.
//
// Everything is written before it is published (atomics), and WriteSummary only reads and
// calls write(), so it is safe in a signal handler while the updates' threads mark.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <string>

namespace jx::update {

class BootloaderRoster {
 public:
  // Link names of more amplifiers than this are not kept: the summary then says that some
  // are missing from it.
  static constexpr std::size_t kSlots = 64;

  // The command that finishes an update, without its --device options: the program as it
  // was started and, for a chosen image, --image with its absolute path. `json`: the summary
  // is also one JSON object on the output. Before any Mark; not from a handler.
  void Prepare(const std::string& program, const std::string& imageFile, bool json);

  // Whether `link` is now in its bootloader (or on its way there). One thread at a time; not
  // from a handler.
  void Mark(const std::string& link, bool inBootloader);

  // Writes the summary: on `err` a few lines naming each amplifier left in its bootloader and
  // the command that finishes them, and under --json one object on `out`. Async-signal-safe.
  void WriteSummary(int out, int err) const;

 private:
  static constexpr std::size_t kText = 600;
  struct Text {
    std::array<char, kText> bytes{};
    std::size_t size = 0;
    void Set(const std::string& text);
  };
  struct Slot {
    std::string link;  // for Mark's lookup only
    Text shown;        // the link as the terminal may show it
    Text device;       // " --device LINK", quoted for a shell
    Text jsonName;     // "LINK" as a JSON string
    Text jsonDevice;   // `device` as the inside of a JSON string
    std::atomic<bool> inBootloader{false};
  };

  Text m_command;      // the program and --image, quoted for a shell
  Text m_jsonCommand;  // the same as the inside of a JSON string
  bool m_json = false;
  std::array<Slot, kSlots> m_slots;
  std::atomic<std::size_t> m_used{0};  // slots published
  std::atomic<bool> m_overflow{false};
};

}  // namespace jx::update
