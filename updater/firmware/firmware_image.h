// The firmware image: an Intel HEX file with a tag block after its end-of-file record,
// read into an image of the controller's flash with one flag per 512-byte page.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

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

// Why a firmware file cannot be used: the reader's reason, and the line of the file it
// concerns. Reasons are in lower case without a full stop ("record checksum does not
// match"), so that they read well after a file name or a line number.
struct FirmwareFault {
  std::size_t line = 0;  // 1 for the first line; 0 when the fault is the whole file's
  std::string reason;    // empty: no fault

  bool Empty() const { return reason.empty(); }
  // "line 12: record checksum does not match", or the reason alone for a fault of no line.
  std::string WithLine() const;
  // "JX740.hex line 12: record checksum does not match", or "JX740.hex: no such file".
  std::string Describe(std::string_view fileName) const;
};

// Resets `out` and reads the file at `path` into it. True when every record up to and
// including the end-of-file record was valid. The tag block is read after the end-of-file
// record, and also after a checksum error or a record of another type; after any other
// fault the reader stops at once. After a false result `out` keeps what was read up to the
// fault, and `fault` (may be null) says what was wrong and on which line: a cut-off file, a
// bad checksum, a record type other than data and end of file, a line of an odd number of
// digits or one that disagrees with its byte count, a character that is not a hex digit, a
// line end other than CR LF, a missing end-of-file record. Reads the file only; never
// waits. Anything but a regular file of at most kMaxFirmwareFileSize bytes (a folder, a
// named pipe, a device) gives false exactly as a missing file does. Never throws.
bool ReadFirmwareImage(const std::filesystem::path& path, FirmwareImage& out,
                       FirmwareFault* fault = nullptr);

// Why an image that was read whole still cannot be used for an update: without a
// FW_VERSION tag the update could never be confirmed, and without application pages there
// is nothing to write. Empty when it can be used.
FirmwareFault UpdateProblem(const FirmwareImage& image);

}  // namespace jx
