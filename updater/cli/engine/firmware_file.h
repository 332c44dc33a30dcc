// A firmware file as the command-line updater takes it: read whole, with its tags and
// flagged pages, or the reason it cannot be used.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "firmware_image.h"

namespace jx::update {

struct FirmwareFile {
  FirmwareImage image;
  bool usable = false;
  FirmwareFault fault;     // why it cannot be used, with its line; empty when usable
  std::string problem;     // the same as one text: "line 12: record checksum does not match"
  std::vector<int> pages;  // flagged application pages, ascending
};

// Reads `path`. Usable needs a regular file of Intel HEX read whole up to its end-of-file
// record, a FW_VERSION tag (updates are confirmed by version) and at least one application
// page (UpdateProblem). Never throws.
FirmwareFile LoadFirmwareFile(const std::filesystem::path& path);

// The image's flagged application pages, ascending.
std::vector<int> ImagePages(const FirmwareImage& image);

// The pages of `pages` that an update writes on a controller whose validation signature lies
// on `signaturePage`: those below it. The signature page is only erased and sealed, and the
// pages past it are never written, whatever the image holds for them.
std::vector<int> WrittenPages(const std::vector<int>& pages, int signaturePage);

// "10-61" style ranges of page numbers: "10-61, 64".
std::string PageRanges(const std::vector<int>& pages);

}  // namespace jx::update
