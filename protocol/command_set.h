// The "$" command language spoken with the amplifier: codes, the command builder,
// the reply classifier, the reply match of the console's link, the USB serial-number
// mode marks and the identity-value rules. Pure functions over byte strings: no I/O,
// no locks. A std::string here is a byte array; it may hold any byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace jx {

// The console's numbering of the codes it knows. The numbers never appear on the wire.
enum class CommandCode : int {
  QPW = 0,
  SRS = 1,
  SDF = 2,
  SEI = 3,
  QEI = 4,
  CEI = 5,
  SVI = 6,
  IVI = 7,
  DVI = 8,
  QVI = 9,
  CVI = 10,
  SEO = 11,
  QEO = 12,
  CEO = 13,
  SVO = 14,
  IVO = 15,
  DVO = 16,
  QVO = 17,
  CVO = 18,
  SEE = 19,
  QEE = 20,
  CEE = 21,
  SEQ = 22,
  IEQ = 23,
  DEQ = 24,
  QEQ = 25,
  CEQ = 26,
  QDI = 27,
  // 28 is not assigned.
  LPS = 29,
  ER1 = 30,
  ER2 = 31,
  ER3 = 32,   // the amplifier's error replies
  None = 33,  // a line that is not recognised
  Echo = 34,  // the echo of the pending command
};

// The fixed two-digit text that SDF, SUF and the mode marks carry.
inline constexpr std::string_view kConfirmCode = "37";

// Longest line the builder makes: "$SVI:1:00" with CR LF.
inline constexpr std::size_t kMaxBuiltCommand = 11;

// The three letters of a code the classifier knows (values 0 to 27 and 29), of an error
// reply (30 to 32), or an empty view for any other value.
std::string_view CodeLetters(CommandCode code);

// Builds the command line for `code`: "$", the code, then ":" and the channel byte when the
// code takes a channel, then ":" and the first one or two bytes of `argument` when the code
// takes an argument and one is given, then CR LF. The channel is not checked. Returns
// nothing for codes only ever received (C-lines, error replies), for unassigned values,
// and for an argument shorter than the code's argument field.
std::optional<std::string> BuildCommand(CommandCode code, char channel,
                                        std::optional<std::string_view> argument = std::nullopt);

struct ClassifiedReply {
  CommandCode code = CommandCode::None;
  char channel = 0;      // 0 when the line has no channel field
  std::string argument;  // empty when none; runs to the CR LF
};

// Takes apart a received line ("$" to LF inclusive). True for a well-formed line with a
// code of value 0 to 27 (compared with case), bare, with a channel, or with a channel and
// an argument. `out` means nothing when the result is false.
bool ClassifyReply(std::string_view line, ClassifiedReply& out);

// Whether `line` answers the command `pending` (both whole lines): nothing pending, or
// either shorter than 4 bytes: CommandCode::None. A line beginning "$ER1", "$ER2" or "$ER3":
// that error reply. A line whose first four bytes equal the pending command's: Echo (only
// the code is compared). Anything else: None.
CommandCode MatchReply(std::string_view pending, std::string_view line);

// The amplifier's USB serial-number string while its application runs ("$CUF:0:37") and
// while its bootloader runs ("$CUF:3:37").
std::string ApplicationModeMark();
std::string BootloaderModeMark();
// Compared without regard to case, the whole string.
// Compares two texts without regard to the case of ASCII letters: the mode marks, the USB ids
// and every other word of the amplifier that may come in either case.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

bool IsApplicationModeMark(std::string_view serial);
bool IsBootloaderModeMark(std::string_view serial);

// "$QDI:n" with CR LF, for item '1' to '7'.
std::string IdentityQuery(char item);

// The lenient decimal reading of a number in a reply or an identity text: optional leading
// spaces, an optional sign, then digits up to the first other character; no digits gives 0.
// Saturates at INT_MIN/INT_MAX, never overflows.
int LenientNumber(std::string_view text);

// The console's probe rule: a reply of at least 10 bytes that begins exactly with
// "$QDI:n:" and ends with CR LF gives the bytes in between; anything else gives nothing.
std::optional<std::string> ProbeIdentityValue(std::string_view reply, char item);

// The updater's echo rule: the reply's first line (up to the first CR or LF) must be longer
// than `echoLength` and its first echoLength - 1 bytes must equal the command's; the value
// is the rest of that first line after `echoLength` bytes. Anything else gives an empty
// value. echoLength 0 gives the reply unchanged.
std::string EchoedValue(std::string_view reply, std::string_view command, std::size_t echoLength);

}  // namespace jx
