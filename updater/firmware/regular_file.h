// Reading a whole file that must be a regular file: firmware images and command files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace jx {

// The whole file at `path`, or nothing when it is not a regular file of at most `maxSize`
// bytes or cannot be read; then `why` (may be null) says which, in lower case: "no such
// file", "not a regular file", "larger than ... bytes", "cannot be read: <system's reason>".
// The file is opened without waiting (a named pipe would otherwise block the open) and
// checked on the opened descriptor, so that what is read is what was checked.
std::optional<std::vector<char>> ReadRegularFile(
    const std::filesystem::path& path,
    std::size_t maxSize = std::numeric_limits<std::size_t>::max() / 2, std::string* why = nullptr);

}  // namespace jx
