/*
 * Loads a desk configuration file through expat into a staging area, then applies what was staged
 * to the desk controls and the amplifier. ReadFile opens only a regular file and feeds it to the
 * parser in chunks, stopping at a size or nesting limit. The OnStart and OnEnd callbacks pass each
 * element through ParseContext to ElementStart and ElementEnd, which walk a small state machine:
 * root expected, inside the root, inside the tone group, or skipping. Strips go straight into
 * m_committed, while the tone group is built in m_stagingTone and copied over only when its "eq"
 * element closes.
 */
#include "configuration_reader.h"

#include <expat.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

namespace jx::desk {

namespace {

// A number read leniently: leading white space, an optional sign, then the digits up to the
// first other character (none gives 0). Saturates at the ends of int, so that a huge index
// or level stays out of range instead of wrapping into it.
int LenientNumber(const char* text) {
  // For example "  -12dB" skips the spaces, takes the sign, stops at 'd' and gives -12; "x" gives
  // 0.
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') {
    ++text;
  }
  bool negative = false;
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  long long value = 0;
  // Capping each step keeps value at most 2147483648, so value * 10 + 9 never overflows long long;
  // "-99999999999" comes back as INT_MIN and "99999999999" as INT_MAX.
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = std::min(limit, value * 10 + (*text - '0'));
  }
  return static_cast<int>(negative ? -value : value);
}

// Whole-string equality that folds only ASCII A-Z: "YES" matches "yes", but "yess" and "ye" do
// not, because both strings must end together.
bool SameWordAscii(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    const char ca = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    const char cb = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (ca != cb) {
      return false;
    }
  }
  return *a == *b;
}

bool Is(const char* name, const char* expected) {
  return std::strcmp(name, expected) == 0;
}

// The bytes of one opened file, read in chunks; shared by whoever reads it and closed when
// the last holder lets go.
class FileStream {
 public:
  explicit FileStream(int fd) : m_fd(fd) {}
  ~FileStream() { close(m_fd); }
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Up to `size` bytes at the current position: the count read (0 at the end), or -1.
  ssize_t Read(void* buffer, size_t size) {
    for (;;) {
      const ssize_t count = read(m_fd, buffer, size);
      if (count >= 0 || errno != EINTR) {
        return count;
      }
    }
  }

 private:
  int m_fd;
};

// Opens `path` for reading only when it is a regular file, and gives its size as opened. The
// open itself never waits (a named pipe without a writer would), and nothing but a regular
// file is read.
std::shared_ptr<FileStream> OpenRegularFile(const std::string& path, off_t* size) {
  // O_NONBLOCK only keeps the open itself from waiting; it is cleared once the descriptor is known
  // to be a regular file, so later reads block normally.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  *size = info.st_size;
  return std::make_shared<FileStream>(fd);
}

// Declared encodings that expat does not know itself: any single-byte encoding that iconv
// knows and that keeps ASCII where it is. Anything else is refused, which fails the parse.
int UnknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
  iconv_t convert = iconv_open("UTF-32LE", name);
  if (convert == reinterpret_cast<iconv_t>(-1)) {
    return XML_STATUS_ERROR;
  }
  bool usable = true;
  // Each of the 256 bytes is converted on its own to one UTF-32LE code point, which fills expat's
  // byte map.
  for (int byte = 0; byte < 256 && usable; ++byte) {
    // Resetting the shift state first keeps one byte's result independent of the bytes tried
    // before it.
    iconv(convert, nullptr, nullptr, nullptr, nullptr);
    char in[1] = {static_cast<char>(byte)};
    unsigned char out[8] = {};
    char* inPtr = in;
    char* outPtr = reinterpret_cast<char*>(out);
    size_t inLeft = 1;
    size_t outLeft = sizeof out;
    const size_t result = iconv(convert, &inPtr, &inLeft, &outPtr, &outLeft);
    int codePoint = -1;
    // A byte counts only if it turns whole into exactly one 4-byte code point that is not a
    // surrogate and not above U+10FFFF. A byte left at -1 is one that expat rejects if the file
    // contains it.
    if (result != static_cast<size_t>(-1) && inLeft == 0 && sizeof out - outLeft == 4) {
      const unsigned long value =
          out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<unsigned long>(out[3]) << 24);
      if (value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) {
        codePoint = static_cast<int>(value);
      }
    } else if (result == static_cast<size_t>(-1) && errno == EINVAL) {
      usable = false;  // a byte that starts a longer sequence: not a single-byte encoding
    }
    // Bytes 0x00-0x7F must map to themselves, since the markup is read as ASCII.
    if (byte < 0x80 && codePoint != byte) {
      usable = false;
    }
    info->map[byte] = codePoint;
  }
  iconv_close(convert);
  if (!usable) {
    return XML_STATUS_ERROR;
  }
  // With convert left null, every byte is decided by the map alone.
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

// What the parser's callbacks reach: the reader, and the nesting of the load so far.
struct ParseContext {
  ConfigurationReader* reader;
  XML_Parser parser;
  int depth = 0;
  bool stopped = false;  // too deep; the parser may still report an end it owes
};

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* context = static_cast<ParseContext*>(data);
  if (context->stopped) {
    return;
  }
  // The first start tag past kMaxNesting stops the parse without resume. XML_ParseBuffer then
  // fails, and ReadFile reports kImproperlyFormed.
  if (++context->depth > ConfigurationReader::kMaxNesting) {
    context->stopped = true;
    XML_StopParser(context->parser, XML_FALSE);
    return;
  }
  context->reader->ElementStart(name, attributes);
}

void XMLCALL OnEnd(void* data, const XML_Char* name) {
  auto* context = static_cast<ParseContext*>(data);
  // After a stop, ends are ignored so the reader never gets an end whose start it was not given.
  if (context->stopped) {
    return;
  }
  --context->depth;
  context->reader->ElementEnd(name);
}

using Parser = std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)>;

}  // namespace

std::string LoadFailureText(LoadOutcome outcome) {
  switch (outcome) {
    case LoadOutcome::kLoaded:
      return {};
    case LoadOutcome::kNoParser:
      return "Unable to load file. The XML parser is not installed.";
    case LoadOutcome::kCannotOpen:
      return "Unable to load file. The file cannot be opened.";
    case LoadOutcome::kImproperlyFormed:
      break;
  }
  return "Unable to load file. The file is improperly formed.";
}

void ConfigurationReader::Reset() {
  m_state = State::RootExpected;
  m_savedState = State::RootExpected;
  m_skipDepth = 0;
  m_committed = StagedConfiguration{};
  m_stagingTone = ToneSetting{};
}

LoadOutcome ConfigurationReader::ReadFile(const std::string& path) {
  // The parser is created before the file is opened, so a missing parser is reported ahead of an
  // unopenable file; the unique_ptr frees it on every return.
  Parser parser(XML_ParserCreate(nullptr), &XML_ParserFree);
  if (!parser) {
    return LoadOutcome::kNoParser;
  }
  ParseContext context{this, parser.get()};
  XML_SetUserData(parser.get(), &context);
  XML_SetElementHandler(parser.get(), &OnStart, &OnEnd);
  XML_SetUnknownEncodingHandler(parser.get(), &UnknownEncoding, nullptr);

  off_t size = 0;
  std::shared_ptr<FileStream> stream = OpenRegularFile(path, &size);
  if (!stream) {
    return LoadOutcome::kCannotOpen;
  }
  // Staging is cleared only once the file is open. A kNoParser or kCannotOpen result leaves the
  // previous load in place, and later failures leave a partly filled one.
  Reset();
  // The fstat size refuses a large file before any byte is parsed; the running total below catches
  // growth that fstat did not show.
  if (size > kMaxFileBytes) {
    return LoadOutcome::kImproperlyFormed;
  }
  constexpr int kChunk = 16384;
  // Counted too, for a file that grows while it is read (or whose size says nothing).
  long total = 0;
  for (;;) {
    void* buffer = XML_GetBuffer(parser.get(), kChunk);
    if (buffer == nullptr) {
      return LoadOutcome::kImproperlyFormed;
    }
    const ssize_t count = stream->Read(buffer, kChunk);
    if (count < 0) {
      return LoadOutcome::kImproperlyFormed;
    }
    total += count;
    if (total > kMaxFileBytes) {
      return LoadOutcome::kImproperlyFormed;
    }
    // A 0-byte read is the end of the file. Passing it as final lets expat report an unclosed root
    // or a truncated token.
    const bool last = count == 0;
    if (XML_ParseBuffer(parser.get(), static_cast<int>(count), last) != XML_STATUS_OK) {
      return LoadOutcome::kImproperlyFormed;
    }
    if (last) {
      return LoadOutcome::kLoaded;
    }
  }
}

// The element that triggered the skip counts as depth 1, so its own end tag restores the saved
// state. For <a><b/></a>: start a → 1, start b → 2, end b → 1, end a → 0.
void ConfigurationReader::Skip() {
  m_savedState = m_state;
  m_state = State::Skipping;
  m_skipDepth = 1;
}

void ConfigurationReader::ElementStart(const char* name, const char** attributes) {
  switch (m_state) {
    case State::Skipping:
      ++m_skipDepth;
      return;
    case State::RootExpected:
      if (Is(name, "jxConfig")) {
        m_state = State::InRoot;
      } else {
        Skip();
      }
      return;
    case State::InRoot:
      if (Is(name, "input")) {
        // Strips are written into m_committed at once; a rejected strip is skipped along with its
        // children.
        if (!ReadChannel(m_committed.inputs, attributes)) {
          Skip();
        }
      } else if (Is(name, "output")) {
        if (!ReadChannel(m_committed.outputs, attributes)) {
          Skip();
        }
      } else if (Is(name, "eq") && ReadTone(attributes)) {
        m_state = State::InTone;
      } else {
        Skip();
      }
      return;
    case State::InTone:
      // Every child of the tone group is read as a band, whatever its name.
      if (!ReadBand(attributes)) {
        Skip();
      }
      return;
  }
}

void ConfigurationReader::ElementEnd(const char* name) {
  switch (m_state) {
    case State::Skipping:
      if (--m_skipDepth == 0) {
        m_state = m_savedState;
      }
      return;
    case State::InRoot:
      // Ends of the strip elements that were read also arrive here and change nothing.
      if (Is(name, "jxConfig")) {
        m_state = State::RootExpected;
      }
      return;
    case State::InTone:
      if (Is(name, "eq")) {
        // A file that ends inside "eq" therefore commits no tone settings.
        m_committed.tone = m_stagingTone;
        m_state = State::InRoot;
      }
      return;
    case State::RootExpected:
      // The end of an element that was read after the root closed (a "jxConfig" nested in a
      // skipped one's place): nothing to do.
      return;
  }
}

bool ConfigurationReader::ReadChannel(std::array<ChannelSetting, kStrips>& channels,
                                      const char** attributes) {
  // A strip with no index is strip 1, and a missing level stays -72. An index outside 1..kStrips
  // rejects the element, while a level outside -72..0 is only ignored.
  int index = 1;
  int level = -72;
  bool muted = false;
  for (const char** attribute = attributes; attribute[0] != nullptr; attribute += 2) {
    const char* value = attribute[1];
    if (Is(attribute[0], "index")) {
      index = LenientNumber(value);
      if (index < 1 || index > kStrips) {
        return false;
      }
    } else if (Is(attribute[0], "level")) {
      const int number = LenientNumber(value);
      if (number >= -72 && number <= 0) {
        level = number;
      }
    } else if (Is(attribute[0], "mute")) {
      // Only "yes", in any ASCII case, mutes; "1" or "true" leave the strip unmuted.
      muted = SameWordAscii(value, "yes");
    }
  }
  ChannelSetting& channel = channels[static_cast<size_t>(index - 1)];
  // The first element for a strip wins, and later ones are skipped. For example, <input index="2"
  // level="-6" mute="Yes"/> fills slot 1 with -6 dB, muted.
  if (channel.present) {
    return false;
  }
  channel = ChannelSetting{level, muted, true};
  return true;
}

bool ConfigurationReader::ReadTone(const char** attributes) {
  // The present flag marks the group as taken from its start tag on, not only once it closes.
  if (m_stagingTone.present) {
    return false;
  }
  for (const char** attribute = attributes; attribute[0] != nullptr; attribute += 2) {
    if (Is(attribute[0], "bypass")) {
      m_stagingTone.bypass = SameWordAscii(attribute[1], "yes");
    }
  }
  m_stagingTone.present = true;
  return true;
}

bool ConfigurationReader::ReadBand(const char** attributes) {
  // With no value attribute, band stays 0 and the element is read as the first band.
  int band = 0;
  std::optional<int> level;
  for (const char** attribute = attributes; attribute[0] != nullptr; attribute += 2) {
    const char* value = attribute[1];
    if (Is(attribute[0], "value")) {
      // The label's position in kBandLabels is the band number; an unknown label rejects the
      // element.
      const auto* label = std::find_if(kBandLabels.begin(), kBandLabels.end(),
                                       [value](const char* l) { return SameWordAscii(value, l); });
      if (label == kBandLabels.end()) {
        return false;
      }
      band = static_cast<int>(label - kBandLabels.begin());
    } else if (Is(attribute[0], "level")) {
      const int number = LenientNumber(value);
      // A level outside -10..10 leaves level empty, but the band still counts as present.
      if (number >= -10 && number <= 10) {
        level = number;
      }
    }
  }
  BandSetting& setting = m_stagingTone.bands[static_cast<size_t>(band)];
  if (setting.present) {
    return false;
  }
  setting = BandSetting{level, true};
  return true;
}

void ApplyConfiguration(const StagedConfiguration& staged, DeskControls& desk,
                        const CommandSink& send) {
  // Gives the dB value's index in the table, or -1 when it is no entry; a level that is not in the
  // table is neither set nor sent.
  auto position = [](const auto& table, int db) {
    const auto* found = std::find(table.begin(), table.end(), db);
    return found == table.end() ? -1 : static_cast<int>(found - table.begin());
  };
  // 7 → "07". The modulo keeps the text to two digits, which fit the 4-byte buffer.
  auto twoDigits = [](int value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02u", static_cast<unsigned>(value) % 100u);
    return std::string(text);
  };
  struct Kind {
    const std::array<ChannelSetting, kStrips>& settings;
    jx::CommandCode level;
    jx::CommandCode enable;
    bool inputs;
  };
  for (const Kind& kind :
       {Kind{staged.inputs, jx::CommandCode::SVI, jx::CommandCode::SEI, true},
        Kind{staged.outputs, jx::CommandCode::SVO, jx::CommandCode::SEO, false}}) {
    for (int strip = 0; strip < kStrips; ++strip) {
      const ChannelSetting& setting = kind.settings[static_cast<size_t>(strip)];
      if (!setting.present) {
        continue;
      }
      const char channel = static_cast<char>('1' + strip);
      const int at = position(kLevelTable, setting.level);
      if (at >= 0) {
        kind.inputs ? desk.SetInputLevel(strip, at) : desk.SetOutputLevel(strip, at);
        send(kind.level, channel, twoDigits(at));
      }
      // The mute of a present strip is applied and sent even when its level was not; '0' on the
      // wire means muted.
      kind.inputs ? desk.SetInputMute(strip, setting.muted)
                  : desk.SetOutputMute(strip, setting.muted);
      send(kind.enable, channel, setting.muted ? "0" : "1");
    }
  }
  if (staged.tone.present) {
    desk.SetBypass(staged.tone.bypass);
    // The bypass state rides in the channel character ('0' bypassed), with no argument.
    send(jx::CommandCode::SEE, staged.tone.bypass ? '0' : '1', std::string());
    for (int band = 0; band < kBands; ++band) {
      const BandSetting& setting = staged.tone.bands[static_cast<size_t>(band)];
      const int at = setting.present && setting.level ? position(kToneTable, *setting.level) : -1;
      if (at >= 0) {
        desk.SetBand(band, at);
        send(jx::CommandCode::SEQ, static_cast<char>('1' + band), twoDigits(at));
      }
    }
  }
  // Sent after all settings, even when the load staged nothing.
  send(jx::CommandCode::SDF, '3', std::string(jx::kConfirmCode));
}

}  // namespace jx::desk
