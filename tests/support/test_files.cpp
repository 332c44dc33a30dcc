/*
 * Locates the source tree's firmware image from the JX_SOURCE_DIR definition.
 */
#include "test_files.h"

namespace jx::test {

std::filesystem::path CommittedFirmwarePath() {
  return std::filesystem::path(JX_SOURCE_DIR) / "resources" / "firmware" / "JX740.hex";
}

}  // namespace jx::test
