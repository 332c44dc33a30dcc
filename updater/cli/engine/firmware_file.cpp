#include "firmware_file.h"

#include <system_error>

#include "bootloader_constants.h"

namespace jx::cli {

FirmwareFile LoadFirmwareFile(const std::filesystem::path& path) {
  FirmwareFile file;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) {
    file.problem = "No such file.";
    return file;
  }
  if (!std::filesystem::is_regular_file(status)) {
    file.problem = "Not a regular file.";
    return file;
  }
  const auto size = std::filesystem::file_size(path, error);
  if (!error && size > kMaxFirmwareFileSize) {
    file.problem = "Larger than any firmware image (" + std::to_string(size) + " bytes).";
    return file;
  }
  const bool whole = ReadFirmwareImage(path, file.image);
  for (std::size_t page = kFirstApplicationPage; page < kPageCount; ++page) {
    if (file.image.pageHasData[page])
      file.pages.push_back(static_cast<int>(page));
  }
  if (!whole)
    file.problem = "Not a readable firmware image: the Intel HEX records are broken or cut short.";
  else if (file.image.fwVersion.empty())
    file.problem = "The file carries no FW_VERSION tag.";
  else if (file.pages.empty())
    file.problem = "The file holds no application pages.";
  file.usable = file.problem.empty();
  if (file.usable)
    file.image.loadedPath = path;
  return file;
}

std::string PageRanges(const std::vector<int>& pages) {
  std::string text;
  for (std::size_t i = 0; i < pages.size();) {
    std::size_t j = i;
    while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1)
      ++j;
    if (!text.empty())
      text += ", ";
    text += std::to_string(pages[i]);
    if (j > i)
      text += "-" + std::to_string(pages[j]);
    i = j + 1;
  }
  return text;
}

}  // namespace jx::cli
