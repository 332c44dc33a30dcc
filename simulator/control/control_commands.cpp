/*
 * Parses and carries out the control socket's commands (list, plug, unplug, fault and settings)
 * against a Simulator, and formats their answers. Execute dispatches on the first word. ParsePlug
 * and ParseFault turn the remaining words into AmplifierOptions and AmplifierFault, and ParsePlug
 * is also used on its own for --amp. On refusal, the reason goes into the reply or error string
 * and the call returns false. Words taken from the user are echoed only when printable, and
 * otherwise shown as "?". FormatList and FormatSettings lay out AmplifierStatus in columns, with
 * each level or band code shown beside its dB from the desk tables.
 */
#include "control_commands.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "desk_state.h"
#include "desk_tables.h"
#include "device_strings.h"
#include "firmware_header.h"

namespace jxsim {

namespace {

// A decimal or 0x-hex number within [low, high]; nothing else.
bool ParseNumber(const std::string& text, long low, long high, long* value) {
  // At most 12 characters, which bounds the value below 10^12 for decimal input and 16^10 for hex
  // input. Signs are not accepted.
  if (text.empty() || text.size() > 12)
    return false;
  int base = 10;
  std::size_t start = 0;
  // "0x" alone has size 2 and stays decimal, so it fails on the 'x'. "0x83" gives 8 * 16 + 3 =
  // 131.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start = 2;
  }
  long result = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    if (digit < 0)
      return false;
    result = result * base + digit;
  }
  // The range check comes after the whole text is read, so "300" with high 255 is refused rather
  // than clipped.
  if (result < low || result > high)
    return false;
  *value = result;
  return true;
}

// Only ASCII 0x20 to 0x7E counts as printable. An empty string counts as printable.
bool IsPrintable(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
      return false;
  }
  return true;
}

// A code as the amplifier holds it, with the dB the console shows for it: "-20 dB (10)".
// A code outside the table (a store edited by hand) shows as "? dB".
template <std::size_t N>
std::string CodeWithDb(int code, const std::array<int, N>& table) {
  char buffer[32];
  if (code >= 0 && static_cast<std::size_t>(code) < N) {
    const int db = table[static_cast<std::size_t>(code)];
    // Positive dB values get a "+" sign, while zero and negative values get none. The code is
    // zero-padded to two digits, as in "(05)".
    std::snprintf(buffer, sizeof buffer, "%s%d dB (%02d)", db > 0 ? "+" : "", db, code);
  } else {
    std::snprintf(buffer, sizeof buffer, "? dB (%02d)", code);
  }
  return buffer;
}

// Cells three to a line, the lines after the first indented under the first cell.
void AppendCells(std::string* out, const char* label, const std::vector<std::string>& cells) {
  constexpr std::size_t kPerLine = 3;
  constexpr std::size_t kCellWidth = 21;
  std::string line = "  " + std::string(label);
  // The label area is 11 columns: two spaces, then the label padded with spaces.
  line.resize(11, ' ');
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // Each third cell starts a new line. The finished line is flushed with its trailing padding
    // trimmed, and continuation lines start with 11 spaces so they align under the first cell.
    if (i > 0 && i % kPerLine == 0) {
      *out += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
      line = std::string(11, ' ');
    }
    std::string cell = cells[i];
    // Cells are padded to 21 columns except the last on a line and the last of all, so no line
    // ends in padding.
    if ((i + 1) % kPerLine != 0 && i + 1 < cells.size()) {
      cell.resize(std::max(cell.size(), kCellWidth), ' ');
    }
    line += cell;
  }
  *out += line + "\n";
}

void AppendSettings(std::string* out, const char* title, const AmplifierSettings& s) {
  *out += title;
  *out += "\n";
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  // Six inputs and outputs and five tone bands are read, so the settings arrays must hold at least
  // that many entries.
  for (int i = 0; i < 6; ++i) {
    inputs.push_back(std::to_string(i + 1) + ": " + (s.inputEnabled[i] ? "on  " : "off ") +
                     CodeWithDb(s.inputLevel[i], jx::desk::kLevelTable));
    outputs.push_back(std::to_string(i + 1) + ": " + (s.outputEnabled[i] ? "on  " : "off ") +
                      CodeWithDb(s.outputLevel[i], jx::desk::kLevelTable));
  }
  AppendCells(out, "inputs", inputs);
  AppendCells(out, "outputs", outputs);
  *out += std::string("  tone     ") + (s.toneEnabled ? "on" : "off") + "\n";
  std::vector<std::string> bands;
  for (int i = 0; i < 5; ++i) {
    bands.push_back(std::string(jx::desk::kBandLabels[static_cast<std::size_t>(i)]) + ": " +
                    CodeWithDb(s.band[i], jx::desk::kToneTable));
  }
  AppendCells(out, "bands", bands);
}

// `late`'s limits: --pages A or A-B (replies to bootloader requests while such a page is
// selected) and --share P (P percent of the replies, spread evenly).
bool ParseLateLimits(const std::vector<std::string>& options, AmplifierFault* fault,
                     std::string* error) {
  for (std::size_t i = 0; i < options.size(); ++i) {
    const std::string& option = options[i];
    // Each option must be followed by a value, and a repeated option overwrites the earlier one.
    if ((option != "--pages" && option != "--share") || i + 1 >= options.size()) {
      *error = "late takes a delay, then optionally --pages A[-B] and --share PERCENT";
      return false;
    }
    const std::string& value = options[++i];
    long number = 0;
    if (option == "--share") {
      if (!ParseNumber(value, 1, 100, &number)) {
        *error = "--share needs a percentage from 1 to 100";
        return false;
      }
      fault->percent = static_cast<int>(number);
      continue;
    }
    const std::size_t dash = value.find('-');
    long last = 0;
    if (!ParseNumber(value.substr(0, dash), 0, 255, &number) ||
        (dash != std::string::npos && !ParseNumber(value.substr(dash + 1), number, 255, &last))) {
      *error = "--pages needs a page or a range of pages from 0 to 255, e.g. 20-25";
      return false;
    }
    fault->fromPage = static_cast<int>(number);
    fault->toPage = dash == std::string::npos ? fault->fromPage : static_cast<int>(last);
  }
  return true;
}

// `wrong-crc`'s repetition: --times N (the next N reports of the page) or --always.
bool ParseWrongCrcRepeats(const std::vector<std::string>& options, AmplifierFault* fault,
                          std::string* error) {
  for (std::size_t i = 0; i < options.size(); ++i) {
    long number = 0;
    if (options[i] == "--always") {
      // A times value of 0 stands for --always, as opposed to the counts from 1 that --times
      // accepts.
      fault->times = 0;
    } else if (options[i] == "--times" && i + 1 < options.size() &&
               ParseNumber(options[i + 1], 1, 1000000, &number)) {
      fault->times = static_cast<int>(number);
      ++i;
    } else {
      *error = "wrong-crc takes a page, then optionally --times N (1 or more) or --always";
      return false;
    }
  }
  return true;
}

}  // namespace

const char* ModeText(AmplifierMode mode) {
  switch (mode) {
    case AmplifierMode::Application:
      return "application";
    case AmplifierMode::Bootloader:
      return "bootloader";
    // Any mode other than the two above shows as "unplugged".
    default:
      return "unplugged";
  }
}

bool ControlCommands::IsKnownModel(const std::string& model) {
  // The empty model is accepted; ParsePlug stores "none" as the empty model.
  return model.empty() || model == "KT210" || model == "KT235" || model == "KT260" ||
         model == "RV120";
}

bool ControlCommands::ParsePlug(const std::vector<std::string>& arguments,
                                AmplifierOptions* options, std::string* error) {
  if (arguments.empty()) {
    *error = "plug needs an amplifier name";
    return false;
  }
  // Fields not named by an option keep whatever value the caller's `options` held. Options may
  // come in any order, and a later repeat overrides an earlier one.
  options->name = arguments[0];
  if (!IsValidDeviceName(options->name)) {
    *error = "invalid amplifier name '" + (IsPrintable(options->name) ? options->name : "?") +
             "' (1 to 64 of A-Z a-z 0-9 . _ -)";
    return false;
  }
  bool versionGiven = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    const bool takesValue = option == "--model" || option == "--version" || option == "--hex" ||
                            option == "--device-code" || option == "--link" ||
                            option == "--vendor" || option == "--product";
    // A value-taking option given as the last word is refused rather than read past the end.
    if (takesValue && i + 1 >= arguments.size()) {
      *error = option + " needs a value";
      return false;
    }
    const std::string value = takesValue ? arguments[++i] : std::string();
    if (option == "--model") {
      options->model = value == "none" ? std::string() : value;
      if (!IsKnownModel(options->model)) {
        *error = "unknown model '" + (IsPrintable(value) ? value : "?") +
                 "' (KT210, KT235, KT260, RV120 or none)";
        return false;
      }
    } else if (option == "--version") {
      std::string date, time;
      if (!StampsFromVersion(value, &date, &time)) {
        *error = "firmware version must look like 2025.02.20.1138";
        return false;
      }
      options->firmwareVersion = value;
      options->firmwareDate = date;
      options->firmwareTime = time;
      versionGiven = true;
    } else if (option == "--hex") {
      options->firmwareHexFile = value;
    } else if (option == "--device-code") {
      long code = 0;
      if (!ParseNumber(value, 0, 255, &code)) {
        *error = "device code must be a number from 0 to 255, e.g. 0x83";
        return false;
      }
      options->deviceCode = static_cast<uint8_t>(code);
    } else if (option == "--link") {
      if (value.empty() || value.size() > 255 || !IsPrintable(value)) {
        *error = "link name must be 1 to 255 printable characters";
        return false;
      }
      options->link = value;
    } else if (option == "--vendor" || option == "--product") {
      const bool hex = value.size() == 4 &&
                       value.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
      if (!hex) {
        *error = option + " needs four hex digits, e.g. EA61";
        return false;
      }
      std::string id = value;
      // Stored in upper case, so "ea61" and "EA61" give the same id.
      for (char& c : id) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      (option == "--vendor" ? options->vendorId : options->productId) = id;
    } else if (option == "--legacy") {
      options->legacy = true;
    } else if (option == "--bootloader") {
      options->startInBootloader = true;
    } else if (option == "--fast") {
      options->timings = AmplifierTimings::Zero();
    } else {
      *error = "unknown plug option '" + (IsPrintable(option) ? option : "?") + "'";
      return false;
    }
  }
  // Checked after the loop, so this conflict is refused whichever of the two options comes first.
  if (versionGiven && options->firmwareHexFile) {
    *error = "give either --version or --hex, not both";
    return false;
  }
  return true;
}

bool ControlCommands::ParseFault(const std::vector<std::string>& arguments, AmplifierFault* fault,
                                 std::string* error) {
  using Kind = AmplifierFault::Kind;
  static const struct {
    const char* word;
    Kind kind;
    const char* argument;  // nullptr: none
  } kKinds[] = {
      {"leave", Kind::LeaveNow, nullptr},
      {"leave-at-request", Kind::LeaveAtRequest, "request number (from 1)"},
      {"leave-at-page", Kind::LeaveAtPage, "page number"},
      {"stop", Kind::StopAnswering, nullptr},
      {"stop-code", Kind::StopAnsweringCode, "code (e.g. QDI, or 0x03 in the bootloader)"},
      {"late", Kind::AnswerLate, "delay in milliseconds"},
      {"wrong-crc", Kind::WrongCrc, "page number"},
      {"ignore-switch", Kind::IgnoreBootloaderSwitch, nullptr},
      {"stay-in-bootloader", Kind::StayInBootloader, nullptr},
      {"clear", Kind::Clear, nullptr},
  };
  if (arguments.empty()) {
    *error = "fault needs a kind";
    return false;
  }
  for (const auto& k : kKinds) {
    if (arguments[0] != k.word)
      continue;
    fault->kind = k.kind;
    // `wanted` counts the kind word plus its one argument, if it has one. Only late and wrong-crc
    // accept further words, taken from index 2 onward.
    const std::size_t wanted = k.argument ? 2 : 1;
    const bool takesOptions = k.kind == Kind::AnswerLate || k.kind == Kind::WrongCrc;
    if (takesOptions && arguments.size() > wanted) {
      const std::vector<std::string> options(arguments.begin() + 2, arguments.end());
      // For example, "late 500 --share 10" passes {"--share", "10"} to ParseLateLimits and then
      // sets the delay to 500 ms.
      if (k.kind == Kind::AnswerLate ? !ParseLateLimits(options, fault, error)
                                     : !ParseWrongCrcRepeats(options, fault, error))
        return false;
    }
    // This still refuses late or wrong-crc without their main argument: {"late"} has size 1, not
    // 2. In "late --pages 3", the word "3" reaches ParseLateLimits as an option and is refused
    // there.
    if (arguments.size() != wanted && !(takesOptions && arguments.size() > wanted)) {
      *error = k.argument ? std::string("fault ") + k.word + " needs a " + k.argument
                          : std::string("fault ") + k.word + " takes no argument";
      return false;
    }
    if (!k.argument)
      return true;
    const std::string& value = arguments[1];
    long number = 0;
    switch (k.kind) {
      case Kind::StopAnsweringCode:
        if (value.empty() || value.size() > 8 || !IsPrintable(value)) {
          *error = "stop-code needs a code such as QDI";
          return false;
        }
        fault->code = value;
        return true;
      case Kind::AnswerLate:
        if (!ParseNumber(value, 0, 600000, &number)) {
          *error = "late needs a delay from 0 to 600000 ms";
          return false;
        }
        fault->delay = milliseconds(number);
        return true;
      default:
        // This branch covers leave-at-request, leave-at-page and wrong-crc. Request numbers start
        // at 1, while page numbers may be 0.
        if (!ParseNumber(value, k.kind == Kind::LeaveAtRequest ? 1 : 0, 1000000, &number)) {
          *error = std::string("fault ") + k.word + " needs a " + k.argument;
          return false;
        }
        fault->number = static_cast<int>(number);
        return true;
    }
  }
  *error = "unknown fault kind '" + (IsPrintable(arguments[0]) ? arguments[0] : "?") +
           "' (leave, leave-at-request, leave-at-page, stop, stop-code, late, wrong-crc, "
           "ignore-switch, stay-in-bootloader, clear)";
  return false;
}

std::string ControlCommands::FormatList(const std::vector<AmplifierStatus>& amplifiers) {
  std::string text;
  char buffer[256];
  // The columns are 20, 12 and 16 wide. A longer value pushes the later columns of its row to the
  // right instead of being cut.
  std::snprintf(buffer, sizeof buffer, "%-20s %-12s %-16s %s\n", "NAME", "MODE", "VERSION",
                "MODEL");
  text += buffer;
  for (const AmplifierStatus& a : amplifiers) {
    std::snprintf(buffer, sizeof buffer, "%-20s %-12s %-16s %s\n", a.name.c_str(), ModeText(a.mode),
                  a.firmwareVersion.empty() ? "-" : a.firmwareVersion.c_str(),
                  a.model.empty() ? "-" : (IsPrintable(a.model) ? a.model.c_str() : "?"));
    text += buffer;
  }
  return text;
}

std::string ControlCommands::FormatSettings(const AmplifierStatus& status) {
  std::string text = status.name + ": " + ModeText(status.mode) + " mode, firmware " +
                     (status.firmwareVersion.empty() ? "-" : status.firmwareVersion) + "\n";
  AppendSettings(&text, "current settings:", status.current);
  AppendSettings(&text, "power-on settings:", status.powerOn);
  return text;
}

bool ControlCommands::Execute(const std::vector<std::string>& arguments, std::string* reply) {
  if (arguments.empty()) {
    *reply = "no command";
    return false;
  }
  const std::string& command = arguments[0];
  const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
  // list and plug need no existing amplifier, so they are handled before the name lookup.
  if (command == "list") {
    if (!rest.empty()) {
      *reply = "list takes no arguments";
      return false;
    }
    *reply = FormatList(m_simulator.List());
    return true;
  }
  if (command == "plug") {
    AmplifierOptions options;
    if (!ParsePlug(rest, &options, reply))
      return false;
    // The simulator sets `reply` itself when it refuses the plug.
    if (!m_simulator.Plug(options, reply))
      return false;
    *reply = "plugged in " + options.name;
    return true;
  }
  if (command != "unplug" && command != "fault" && command != "settings") {
    *reply = "unknown command '" + (IsPrintable(command) ? command : "?") + "'";
    return false;
  }
  if (rest.empty()) {
    *reply = command + " needs an amplifier name";
    return false;
  }
  const std::string& name = rest[0];
  // The name is looked up once for unplug, settings and fault, so an unknown name is reported
  // before any other error in the arguments.
  const std::optional<AmplifierStatus> status = m_simulator.Status(name);
  if (!status) {
    *reply = "no amplifier named '" + (IsPrintable(name) ? name : "?") + "'";
    return false;
  }
  if (command == "unplug") {
    if (rest.size() != 1) {
      *reply = "unplug takes only a name";
      return false;
    }
    m_simulator.Unplug(name);
    *reply = "unplugged " + name;
    return true;
  }
  if (command == "settings") {
    if (rest.size() != 1) {
      *reply = "settings takes only a name";
      return false;
    }
    *reply = FormatSettings(*status);
    return true;
  }
  AmplifierFault fault;
  // The words after the name go to ParseFault; for example, "fault amp1 wrong-crc 12 --times 3"
  // passes {"wrong-crc", "12", "--times", "3"}.
  if (!ParseFault(std::vector<std::string>(rest.begin() + 1, rest.end()), &fault, reply)) {
    return false;
  }
  m_simulator.SetFault(name, fault);
  *reply = "fault set on " + name;
  return true;
}

}  // namespace jxsim
