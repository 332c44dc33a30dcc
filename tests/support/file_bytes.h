// Whole files as byte strings. Both throw std::runtime_error on failure.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace jxtest {

void WriteFile(const std::filesystem::path& path, std::string_view bytes);
std::string ReadFile(const std::filesystem::path& path);

}  // namespace jxtest
