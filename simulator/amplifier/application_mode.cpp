/*
 * Answers the amplifier's text protocol one line at a time. Each line is checked for the command
 * grammar, then dispatched by its three-letter code to echo, set, query, step, save or identity
 * handling over the current settings, the power-on settings and the identity. Replies are complete
 * CRLF-terminated transfers. Reset and the bootloader switch return an action instead of a reply,
 * and the caller carries them out with its own timing. The same set-command parser and line
 * builder serve the settings files: SettingsScript writes S-lines and ApplyScript reads them back
 * into a settings struct.
 */
#include "application_mode.h"

#include <algorithm>
#include <array>

#include "firmware_header.h"
#include "flash_memory.h"

namespace jxsim {

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kConfirm = "37";
// Levels are two digits, 00 to 22 for channels and 00 to 10 for tone bands.
constexpr int kMaxLevel = 22;
constexpr int kMaxTone = 10;
constexpr int kChannels = 6;
constexpr int kBands = 5;

bool IsUpper(char c) {
  return c >= 'A' && c <= 'Z';
}

// C-lines, error replies and CUF go only from the amplifier to the host.
bool IsAmplifierOnlyCode(std::string_view line) {
  // A line longer than four characters must have ':' right after the code; otherwise this returns
  // false and the line is left to the grammar check.
  if (line.size() < 4 || line[0] != '$' || (line.size() > 4 && line[4] != ':')) {
    return false;
  }
  const std::string_view code = line.substr(1, 3);
  if (code == "ER1" || code == "ER2" || code == "ER3") {
    return true;
  }
  // Any C followed by two upper-case letters counts, so a line such as $CEI:1:1 sent by the host
  // gets ER2.
  return code[0] == 'C' && IsUpper(code[1]) && IsUpper(code[2]);
}

// "$", three upper-case letters, optionally ":" and one character, optionally ":" and an
// argument of at least one character.
bool HasCommandGrammar(std::string_view line) {
  if (line.size() < 4 || line[0] != '$' || !IsUpper(line[1]) || !IsUpper(line[2]) ||
      !IsUpper(line[3])) {
    return false;
  }
  if (line.size() == 4) {
    return true;
  }
  if (line[4] != ':' || line.size() == 5) {
    return false;
  }
  // Length 6 is the code plus a channel. Anything longer needs ':' at index 6 and at least one
  // argument character, so $SEI:1: with an empty argument is rejected.
  return line.size() == 6 || (line[6] == ':' && line.size() >= 8);
}

int Index(char channel, int count) {
  // Channels are numbered from '1': '3' with count 6 gives index 2, while '0' or '7' gives -1.
  const int index = channel - '1';
  return index >= 0 && index < count ? index : -1;
}

int Flag(std::string_view text) {
  if (text == "0")
    return 0;
  if (text == "1")
    return 1;
  return -1;
}

int Level(std::string_view text, int max) {
  // Exactly two digits are required, so 5 or 005 fail, and 15 with max 10 gives -1.
  if (text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') {
    return -1;
  }
  const int value = (text[0] - '0') * 10 + (text[1] - '0');
  return value <= max ? value : -1;
}

std::string Line(std::string_view text) {
  std::string line(text);
  line += kCrLf;
  return line;
}

std::string FlagLine(const char* code, int channel, bool flag) {
  return std::string("$") + code + ":" + std::to_string(channel) + ":" + (flag ? "1" : "0") +
         std::string(kCrLf);
}

// Always two digits, which is the form Level parses back.
std::string LevelLine(const char* code, int channel, int level) {
  return std::string("$") + code + ":" + std::to_string(channel) + ":" +
         static_cast<char>('0' + level / 10) + static_cast<char>('0' + level % 10) +
         std::string(kCrLf);
}

std::string ToneFlagLine(const char* code, bool flag) {
  return std::string("$") + code + ":" + (flag ? "1" : "0") + std::string(kCrLf);
}

// Both the application and the settings files use this: one set command with its fields.
bool ApplySet(std::string_view code, bool hasChannel, char channel, bool hasArgument,
              std::string_view argument, AmplifierSettings& settings) {
  // SEE carries its flag in the channel position and takes no argument: $SEE:1 turns the tone on.
  if (code == "SEE") {
    const int flag = hasChannel ? Flag(std::string_view(&channel, 1)) : -1;
    if (flag < 0 || hasArgument) {
      return false;
    }
    settings.toneEnabled = flag == 1;
    return true;
  }
  const bool band = code == "SEQ";
  // SEQ indexes five bands; the other codes index six channels.
  const int index = hasChannel ? Index(channel, band ? kBands : kChannels) : -1;
  if (index < 0 || !hasArgument) {
    return false;
  }
  if (code == "SEI" || code == "SEO") {
    const int flag = Flag(argument);
    if (flag < 0)
      return false;
    (code == "SEI" ? settings.inputEnabled : settings.outputEnabled)[index] = flag == 1;
    return true;
  }
  // Callers pass only the six set codes, so what reaches here is SVI, SVO or SEQ.
  const int level = Level(argument, band ? kMaxTone : kMaxLevel);
  if (level < 0)
    return false;
  if (band) {
    settings.band[index] = level;
  } else {
    (code == "SVI" ? settings.inputLevel : settings.outputLevel)[index] = level;
  }
  return true;
}

// The order is inputs (flag, then level, per channel), outputs, the tone flag, then bands, which
// makes 6*2 + 6*2 + 1 + 5 = 30 lines. asCommands picks the S set codes that ApplyScript accepts;
// otherwise the lines use the C codes of a status report.
std::vector<std::string> SettingsLines(const AmplifierSettings& s, bool asCommands) {
  std::vector<std::string> lines;
  for (int i = 0; i < kChannels; ++i) {
    lines.push_back(FlagLine(asCommands ? "SEI" : "CEI", i + 1, s.inputEnabled[i]));
    lines.push_back(LevelLine(asCommands ? "SVI" : "CVI", i + 1, s.inputLevel[i]));
  }
  for (int i = 0; i < kChannels; ++i) {
    lines.push_back(FlagLine(asCommands ? "SEO" : "CEO", i + 1, s.outputEnabled[i]));
    lines.push_back(LevelLine(asCommands ? "SVO" : "CVO", i + 1, s.outputLevel[i]));
  }
  lines.push_back(ToneFlagLine(asCommands ? "SEE" : "CEE", s.toneEnabled));
  for (int i = 0; i < kBands; ++i) {
    lines.push_back(LevelLine(asCommands ? "SEQ" : "CEQ", i + 1, s.band[i]));
  }
  return lines;
}

ApplicationMode::Answer Reply(std::string text) {
  ApplicationMode::Answer answer;
  answer.action = ApplicationMode::Answer::Action::Reply;
  answer.transfers.push_back(std::move(text));
  return answer;
}

}  // namespace

// Every channel on at level 10, tone on and every band at 5; Load starts from these before
// applying a settings file.
AmplifierSettings DefaultSettings() {
  AmplifierSettings settings{};
  for (int i = 0; i < kChannels; ++i) {
    settings.inputEnabled[i] = true;
    settings.inputLevel[i] = 10;
    settings.outputEnabled[i] = true;
    settings.outputLevel[i] = 10;
  }
  settings.toneEnabled = true;
  for (int i = 0; i < kBands; ++i) {
    settings.band[i] = 5;
  }
  return settings;
}

// CR and LF both end a line and empty pieces are skipped, so "$QEE\r\n$LPS:0" gives two lines with
// no empty one between them; a final line without a terminator is still returned.
std::vector<std::string_view> ApplicationMode::SplitLines(std::string_view transfer) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= transfer.size(); ++i) {
    if (i == transfer.size() || transfer[i] == '\r' || transfer[i] == '\n') {
      if (i > start) {
        lines.push_back(transfer.substr(start, i - start));
      }
      start = i + 1;
    }
  }
  return lines;
}

ApplicationMode::Answer ApplicationMode::HandleLine(std::string_view line) {
  // Checked in order: an empty line gets no answer, amplifier-only codes get ER2, and bad grammar
  // gets ER1. After that, fields are taken by position: the channel at index 5, the argument from
  // index 7.
  if (line.empty()) {
    return {};
  }
  if (IsAmplifierOnlyCode(line)) {
    return Reply(Line("$ER2"));
  }
  if (!HasCommandGrammar(line)) {
    return Reply(Line("$ER1"));
  }
  const bool hasChannel = line.size() >= 6;
  const bool hasArgument = line.size() >= 8;
  return HandleKnown(line.substr(1, 3), hasChannel, hasChannel ? line[5] : '\0', hasArgument,
                     hasArgument ? line.substr(7) : std::string_view(), line);
}

ApplicationMode::Answer ApplicationMode::HandleKnown(std::string_view code, bool hasChannel,
                                                     char channel, bool hasArgument,
                                                     std::string_view argument,
                                                     std::string_view line) {
  // These codes are answered by echoing the line unchanged, whatever their fields, with no change
  // of state.
  static constexpr std::array<std::string_view, 12> kEchoOnly = {
      "SPF", "SPS", "SEV", "QEV", "TEV", "SXI", "SPB", "QPB", "QPF", "SPT", "QPT", "QPW"};
  const Answer error3 = Reply(Line("$ER3"));
  for (std::string_view echo : kEchoOnly) {
    if (code == echo) {
      return Reply(Line(line));
    }
  }
  if (code == "SEI" || code == "SEO" || code == "SVI" || code == "SVO" || code == "SEE" ||
      code == "SEQ") {
    // A valid set is confirmed by echoing the command; an invalid field gives ER3 and leaves the
    // settings unchanged.
    return ApplySet(code, hasChannel, channel, hasArgument, argument, m_current) ? Reply(Line(line))
                                                                                 : error3;
  }
  if (code == "QEE") {
    return Reply(ToneFlagLine("CEE", m_current.toneEnabled));
  }
  const bool isBandCode = code == "QEQ" || code == "IEQ" || code == "DEQ";
  const bool isChannelCode = code == "QEI" || code == "QVI" || code == "QEO" || code == "QVO" ||
                             code == "IVI" || code == "DVI" || code == "IVO" || code == "DVO";
  if (isBandCode || isChannelCode) {
    const int index = hasChannel ? Index(channel, isBandCode ? kBands : kChannels) : -1;
    if (index < 0) {
      return error3;
    }
    const int number = index + 1;
    if (code == "QEI")
      return Reply(FlagLine("CEI", number, m_current.inputEnabled[index]));
    if (code == "QEO")
      return Reply(FlagLine("CEO", number, m_current.outputEnabled[index]));
    // Louder is a lower fader position; the position stays within its range.
    const int step = code[0] == 'I' ? -1 : code[0] == 'D' ? 1 : 0;
    int* level = isBandCode       ? &m_current.band[index]
                 : code[2] == 'I' ? &m_current.inputLevel[index]
                                  : &m_current.outputLevel[index];
    *level = std::clamp(*level + step, 0, isBandCode ? kMaxTone : kMaxLevel);
    const char* reply = isBandCode ? "CEQ" : code[2] == 'I' ? "CVI" : "CVO";
    return Reply(LevelLine(reply, number, *level));
  }
  if (code == "LPS") {
    if (!hasChannel) {
      return error3;
    }
    // Only LPS:0 lists the settings, as C-lines in one transfer; any other channel is echoed.
    if (channel != '0') {
      return Reply(Line(line));
    }
    std::string all;
    for (const std::string& state : SettingsLines(m_current, false)) {
      all += state;
    }
    return Reply(std::move(all));
  }
  // SDF and SUF need channel 3 and argument 37, as in $SDF:3:37; anything else gets ER3.
  const bool confirmed = hasChannel && channel == '3' && hasArgument && argument == kConfirm;
  if (code == "SDF") {
    if (!confirmed)
      return error3;
    // keptStateChanged tells the caller that the power-on settings changed.
    m_powerOn = m_current;
    Answer answer = Reply(Line(line));
    answer.keptStateChanged = true;
    return answer;
  }
  if (code == "SUF") {
    if (!confirmed)
      return error3;
    Answer answer;
    answer.action = Answer::Action::EnterBootloader;
    return answer;
  }
  if (code == "SRS") {
    Answer answer;
    answer.action = Answer::Action::Reset;
    return answer;
  }
  if (code == "QCC") {
    Answer answer;
    answer.action = Answer::Action::Reply;
    for (const std::string& command : SettingsScript(m_current)) {
      // Packs the S-command script into transfers of at most kScriptTransferLimit bytes without
      // splitting a command; a command longer than the limit gets a transfer of its own.
      if (answer.transfers.empty() ||
          answer.transfers.back().size() + command.size() > kScriptTransferLimit) {
        answer.transfers.emplace_back();
      }
      answer.transfers.back() += command;
    }
    return answer;
  }
  if (code == "SDI") {
    if (!hasChannel || channel != '4' || !hasArgument)
      return error3;
    // The whole argument becomes the model, colons included.
    m_identity.model = std::string(argument);
    Answer answer = Reply(Line(line));
    answer.keptStateChanged = true;
    return answer;
  }
  if (code == "QDI") {
    // Index with count 7 gives items 1 to 7; a missing or out-of-range channel turns -1 into 0 and
    // gets ER3.
    const int item = hasChannel ? Index(channel, 7) + 1 : 0;
    if (item == 0)
      return error3;
    return Reply("$QDI:" + std::to_string(item) + ":" + IdentityText(item) + std::string(kCrLf));
  }
  // Well-formed lines with any other code get ER2.
  return Reply(Line("$ER2"));
}

std::string ApplicationMode::IdentityText(int item) const {
  // Legacy identities answer only items 1 and 4; the others still get a $QDI reply, with empty
  // text.
  if (m_identity.legacy && item != 1 && item != 4) {
    return {};
  }
  const FirmwareHeader header = FirmwareHeader::Read(m_flash);
  switch (item) {
    case 1:
      // Item 1 includes the header's date and time only when the flash holds a valid header; item
      // 7 falls to the default and gives the time.
      return header.Valid()
                 ? m_identity.hardwareModel + " Version " + header.Date() + " " + header.Time()
                 : m_identity.hardwareModel;
    case 2:
      return m_identity.hardwareModel;
    case 3:
      return m_identity.hardwareRevision;
    case 4:
      return m_identity.model;
    case 5:
      return header.Version();
    case 6:
      return header.Date();
    default:
      return header.Time();
  }
}

std::vector<std::string> ApplicationMode::SettingsScript(const AmplifierSettings& settings) {
  return SettingsLines(settings, true);
}

bool ApplicationMode::ApplyScript(const std::vector<std::string>& lines,
                                  AmplifierSettings& settings) {
  for (std::string_view line : lines) {
    // Trailing CR and LF are removed, because SettingsScript lines end in CRLF and Load's line
    // split keeps the CR.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    if (!HasCommandGrammar(line)) {
      return false;
    }
    const bool hasChannel = line.size() >= 6;
    const bool hasArgument = line.size() >= 8;
    const std::string_view code = line.substr(1, 3);
    // Only the six set codes are accepted, so any other line, even a valid command, makes the
    // script unreadable; lines before that line have already been applied.
    if (code != "SEI" && code != "SEO" && code != "SVI" && code != "SVO" && code != "SEE" &&
        code != "SEQ") {
      return false;
    }
    if (!ApplySet(code, hasChannel, hasChannel ? line[5] : '\0', hasArgument,
                  hasArgument ? line.substr(7) : std::string_view(), settings)) {
      return false;
    }
  }
  return true;
}

}  // namespace jxsim
