/*
 * Whole-file byte I/O in binary mode, so no newline translation changes the content; a failed
 * open, write or read throws std::runtime_error naming the path.
 */
#include "file_bytes.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace jxtest {

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  // trunc drops any earlier, longer content, and the single stream check after write also catches
  // a failed open.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace jxtest
