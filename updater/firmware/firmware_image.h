// The firmware image: an Intel HEX file with a tag block after its end-of-file record,
// read into an image of the controller's flash with one flag per 512-byte page.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace jx {

inline constexpr std::size_t kFlashPageSize = 512;
inline constexpr std::size_t kImageSize = 0xFC00;  // the controller's whole flash
inline constexpr std::size_t kPageCount = kImageSize / kFlashPageSize;  // 126
// Pages 0 to 9 hold the resident bootloader; the file's bytes for them are dropped.
inline constexpr std::size_t kFirstApplicationAddress = 0x1400;
// Longest tag value (and key) kept, without the terminator.
inline constexpr std::size_t kMaxTagLength = 31;
// Longest tag line looked at; the rest of a longer line is dropped.
inline constexpr std::size_t kMaxTagLineLength = 47;
// Largest firmware file read: 64 characters for every byte of flash. The whole flash in
// records of 16 bytes is about 177 KB of text, and even one record per byte (15 characters
// with its line end) takes less than a quarter of this, leaving room for any tag block.
// Anything larger is not a firmware image (about 3.9 MiB).
inline constexpr std::size_t kMaxFirmwareFileSize = 64 * kImageSize;

struct FirmwareImage {
  FirmwareImage() { Reset(); }
  // Every byte 0xFF, every page flag clear, every tag empty. Keeps loadedPath.
  void Reset();

  std::array<uint8_t, kImageSize> image{};  // indexed by absolute flash address
  std::array<bool, kPageCount> pageHasData{};
  std::string fwTarget;    // FW_TARGET
  std::string fwVersion;   // FW_VERSION: year.month.day.hourminute, compared as text
  std::string hwModel;     // HW_MODEL
  std::string hwRevision;  // HW_REVISION
  // The file last read successfully; the caller sets it from ReadFirmwareImage's result.
  std::filesystem::path loadedPath;
};

// Resets `out` and reads the file at `path` into it. True when every record up to and
// including the end-of-file record was valid. The tag block is read after the end-of-file
// record, and also after a checksum error or a record of another type; after any other
// fault the reader stops at once. After a false result `out` keeps what was read up to the
// fault. Reads the file only; never waits. Anything but a regular file of at most
// kMaxFirmwareFileSize bytes (a folder, a named pipe, a device) gives false exactly as a
// missing file does. Never throws.
bool ReadFirmwareImage(const std::filesystem::path& path, FirmwareImage& out);

}  // namespace jx
