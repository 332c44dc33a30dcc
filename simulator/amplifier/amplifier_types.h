// The options, faults, settings and status of a virtual amplifier, shared by the amplifier
// itself, the simulator that hosts it and the programs that drive it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace jxsim {

using std::chrono::milliseconds;

struct AmplifierTimings {
  milliseconds pageErase{20};
  std::chrono::microseconds halfPageWrite{13000};
  milliseconds reenumerate{500};  // leaving the bus and coming back
  milliseconds replyDelay{0};     // added before every reply (the "answer late" fault sets it)
  // From a switch or restart request to leaving the bus: the chip resets meanwhile, still
  // listed, answering nothing.
  milliseconds leave{0};
  static AmplifierTimings Zero() {
    return {milliseconds{0}, std::chrono::microseconds{0}, milliseconds{0}, milliseconds{0}};
  }
};

struct AmplifierOptions {
  std::string name = "amp1";    // bus device name
  std::string model = "KT260";  // model name; empty for none
  std::string hardwareModel = "JX740";
  std::string hardwareRevision = "C";
  uint8_t deviceCode = 0x83;  // controller code; 0x83 is a 32 KB part (signature page 62)
  bool legacy = false;        // early firmware: identity items other than 1 and 4 empty
  // Application image written into flash at creation: a firmware header with this version,
  // date and time at 0x1400, and a valid signature. An empty version leaves no header.
  // A version changed while the date and time keep their defaults gets the date and time
  // that the version names ("2025.02.20.1138": "Feb 20 2025", "11:38:00").
  std::string firmwareVersion = "2024.06.11.0900";
  std::string firmwareDate = "Jun 11 2024";
  std::string firmwareTime = "09:00:00";
  // Intel HEX to load into flash instead, as a factory programmer would: the application
  // pages except the signature page, which gets the valid signature.
  std::optional<std::filesystem::path> firmwareHexFile;
  bool startInBootloader = false;  // no valid signature in flash
  std::string vendorId = "10C4";
  std::string productId = "EA61";
  std::string link;                           // link name; empty: the bus name
  std::optional<std::string> serialOverride;  // publish this serial instead of the mode mark
  AmplifierTimings timings;
};

enum class AmplifierMode { Application, Bootloader, Away };

// Faults an amplifier can be told to make. Each "at" fault fires once; a wrong CRC fires as
// often as it is told.
struct AmplifierFault {
  enum class Kind {
    LeaveNow,                // leave the bus now (stays away until plugged in again)
    LeaveAtRequest,          // leave at bootloader request number `number` (from 1 since entering)
    LeaveAtPage,             // leave at the selection of page `number`
    StopAnswering,           // answer nothing at all
    StopAnsweringCode,       // answer nothing to lines with code `code` (e.g. "QDI")
    AnswerLate,              // replies `delay` late: every one, or only those of `pages`
                             // (bootloader requests while a page in that range is selected)
                             // and/or `percent` of them, spread evenly
    WrongCrc,                // a wrong CRC for page `number`, `times` times (0: always)
    IgnoreBootloaderSwitch,  // $SUF:3:37 does nothing
    StayInBootloader,        // come back in bootloader mode after a restart whatever the signature
    Clear,                   // clear every fault
  };
  Kind kind = Kind::Clear;
  int number = 0;
  std::string code;
  milliseconds delay{0};
  // AnswerLate's limits. Every reply of one request (or line) is equally late, so that
  // replies never overtake each other.
  int fromPage = -1;  // -1: any page (and application lines too)
  int toPage = -1;
  int percent = 100;  // share of the replies, 1 to 100
  // WrongCrc: how many of the page's CRC reports are wrong, the next ones; 0: every one.
  int times = 1;
};

// The settings of the application, as the LPS:0 order lists them.
struct AmplifierSettings {
  bool inputEnabled[6];
  int inputLevel[6];
  bool outputEnabled[6];
  int outputLevel[6];
  bool toneEnabled;
  int band[5];
};

struct AmplifierStatus {
  std::string name;
  AmplifierMode mode = AmplifierMode::Away;
  std::string serial;
  std::string model;
  std::string firmwareVersion;
  AmplifierSettings current{};
  AmplifierSettings powerOn{};
};

}  // namespace jxsim
