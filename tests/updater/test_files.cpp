/*
 * Gives the updater tests a scratch directory that is deleted when it goes out of scope,
 * whole-file binary write and read helpers that throw on failure, and the path of the firmware
 * image kept in the source tree.
 */
#include "test_files.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace jx::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; mkdtemp overwrites the trailing XXXXXX in place,
  // so pattern then holds the created path.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/jx740-updater.XXXXXX";
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(m_path, ignored);
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A stream that failed to open also fails here, because write on it sets failbit.
  if (!file)
    throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    throw std::runtime_error("cannot read " + path.string());
  // istreambuf_iterator copies raw bytes, whitespace included, up to end of file.
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::filesystem::path CommittedFirmwarePath() {
  return std::filesystem::path(JX_SOURCE_DIR) / "resources" / "firmware" / "JX740.hex";
}

}  // namespace jx::test
