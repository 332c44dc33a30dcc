// Files and directories the updater's tests make for themselves.
#pragma once

#include <filesystem>

#include "file_bytes.h"
#include "temp_dir.h"

namespace jx::test {

using jxtest::ReadFile;
using jxtest::TempDir;
using jxtest::WriteFile;

// The file the repository holds as the built-in firmware image.
std::filesystem::path CommittedFirmwarePath();

}  // namespace jx::test
