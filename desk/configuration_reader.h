// Reading configuration files: an event-driven reader on expat that fills a staging area, and
// the applying of what was read to the desk and the amplifier.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "command_set.h"
#include "desk_controls.h"
#include "desk_state.h"

namespace jx::desk {

struct ChannelSetting {
  int level = -72;  // dB
  bool muted = false;
  bool present = false;
};

struct BandSetting {
  std::optional<int> level;  // dB; none when the file gave no level within -10..10
  bool present = false;
};

struct ToneSetting {
  bool bypass = false;
  bool present = false;
  std::array<BandSetting, kBands> bands{};
};

// What a load read, before anything is applied.
struct StagedConfiguration {
  std::array<ChannelSetting, kStrips> inputs{};
  std::array<ChannelSetting, kStrips> outputs{};
  ToneSetting tone{};  // committed when its "eq" element closed
};

enum class LoadOutcome {
  kLoaded,
  kNoParser,    // the XML parser cannot be created
  kCannotOpen,  // not a regular file, or it cannot be opened for reading
  kImproperlyFormed,
};

// The message shown for a failed load ("Unable to load file. ..."); empty for kLoaded.
std::string LoadFailureText(LoadOutcome outcome);

// The content handler and its parse state. One reader serves one load at a time; every load
// starts from a reset staging area and state.
class ConfigurationReader {
 public:
  enum class State { RootExpected, InRoot, InTone, Skipping };

  // A saved desk is under 2 KB (4 KB in UTF-16). The parser's work on one token grows with the
  // square of its length (it scans an unfinished token again at each read), so a file far
  // larger than any desk is refused before it can hold up the console's window thread.
  static constexpr long kMaxFileBytes = 1L << 20;
  // A saved desk nests three deep (jxConfig, eq, eqBand). The parser keeps a record of every
  // open element, so a file of nothing but start tags would cost memory in step with its
  // length; 256 leaves room for any wrapping or foreign markup another tool might add.
  static constexpr int kMaxNesting = 256;

  // Reads the regular file at `path`. Named pipes, devices and folders are never opened for
  // reading, so a load never blocks. A file over kMaxFileBytes (when opened, or as it is read)
  // or with elements nested deeper than kMaxNesting is refused as improperly formed.
  LoadOutcome ReadFile(const std::string& path);
  // The staging area of the last load (complete only when it gave kLoaded).
  const StagedConfiguration& Staged() const { return m_committed; }

  // Parser callbacks (names as written, attributes as name/value pairs ending in null).
  void ElementStart(const char* name, const char** attributes);
  void ElementEnd(const char* name);

 private:
  void Reset();
  bool ReadChannel(std::array<ChannelSetting, kStrips>& channels, const char** attributes);
  bool ReadTone(const char** attributes);
  bool ReadBand(const char** attributes);
  void Skip();

  State m_state = State::RootExpected;
  State m_savedState = State::RootExpected;
  int m_skipDepth = 0;
  StagedConfiguration m_committed{};
  ToneSetting m_stagingTone{};
};

// Sends one command line: code, channel character and argument.
using CommandSink = std::function<void(jx::CommandCode, char channel, const std::string& argument)>;

// Applies a successful load: the present strips (level when it is a table value, then the
// mute), the closed tone group (bypass, then the bands whose levels are table values), and
// last "$SDF:3:" with the confirm code. Each setting moves the control and sends its command
// once.
void ApplyConfiguration(const StagedConfiguration& staged, DeskControls& desk,
                        const CommandSink& send);

}  // namespace jx::desk
