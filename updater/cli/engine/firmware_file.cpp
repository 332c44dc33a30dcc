/*
 * Loads and checks a firmware image, then describes its pages. The image's data pages from the
 * first application page on become the list an update writes below the signature page. They are
 * also shown as a range text.
 */
#include "firmware_file.h"

#include "bootloader_constants.h"

namespace jx::update {

FirmwareFile LoadFirmwareFile(const std::filesystem::path& path) {
  FirmwareFile file;
  // A partial read keeps the read's fault, and UpdateProblem is checked only on a whole image.
  const bool whole = ReadFirmwareImage(path, file.image, &file.fault);
  file.pages = ImagePages(file.image);
  if (whole)
    file.fault = UpdateProblem(file.image);
  file.problem = file.fault.WithLine();
  file.usable = file.fault.Empty();
  // Only a usable image remembers the path it came from.
  if (file.usable)
    file.image.loadedPath = path;
  return file;
}

std::vector<int> ImagePages(const FirmwareImage& image) {
  std::vector<int> pages;
  for (std::size_t page = kFirstApplicationPage; page < kPageCount; ++page) {
    if (image.pageHasData[page])
      pages.push_back(static_cast<int>(page));
  }
  return pages;
}

std::vector<int> WrittenPages(const std::vector<int>& pages, int signaturePage) {
  std::vector<int> written;
  for (const int page : pages) {
    if (page < signaturePage)
      written.push_back(page);
  }
  return written;
}

std::string PageRanges(const std::vector<int>& pages) {
  std::string text;
  for (std::size_t i = 0; i < pages.size();) {
    std::size_t j = i;
    // For example, pages 2, 3, 4, 7 extend j over the run 2–4 and give "2-4, 7". An empty list
    // gives an empty text.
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

}  // namespace jx::update
