// Keeps amplifiers across runs of the simulator: per amplifier NAME.flash (the raw flash),
// NAME.identity and NAME.settings (text) in a directory only the owner can read.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "amplifier_identity.h"
#include "amplifier_types.h"
#include "flash_memory.h"

namespace jxsim {

struct StoredAmplifier {
  AmplifierIdentity identity;
  FlashMemory flash;
  AmplifierSettings powerOn{};
  bool plugged = true;  // on the bus when the simulator stopped
};

class AmplifierStateStore {
 public:
  // Creates the directory (mode 0700) when missing; throws std::runtime_error when it
  // cannot be created.
  explicit AmplifierStateStore(std::filesystem::path directory);

  bool Exists(const std::string& name) const;
  bool Load(const std::string& name, StoredAmplifier* out, std::string* error) const;
  // Writes each file atomically (a temporary file renamed over it), mode 0600.
  bool Save(const std::string& name, const StoredAmplifier& amplifier, std::string* error) const;
  // Names of the stored amplifiers, sorted.
  std::vector<std::string> Names() const;

  const std::filesystem::path& Directory() const { return m_directory; }

 private:
  bool WriteFile(const std::filesystem::path& path, const std::string& content,
                 std::string* error) const;

  std::filesystem::path m_directory;
};

}  // namespace jxsim
