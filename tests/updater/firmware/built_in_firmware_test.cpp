/*
 * Checks that the committed firmware file is exactly what the generator produces, and that the
 * parsed image carries the generator's header and version. It also checks that the text ends in
 * the expected tag block and that every line ends in CR LF.
 */
#include "built_in_firmware.h"

#include <gtest/gtest.h>

#include <string>

#include "firmware_image.h"
#include "test_files.h"

namespace jx {
namespace {

TEST(BuiltInFirmware, GeneratorReproducesTheCommittedFile) {
  // Compares the whole file byte for byte, so any change to the generator or any hand edit of the
  // file fails here until the two agree again.
  EXPECT_TRUE(test::ReadFile(test::CommittedFirmwarePath()) == firmware_gen::BuiltInFirmwareHex())
      << "regenerate resources/firmware/JX740.hex with jx740-firmware-gen";
}

TEST(BuiltInFirmware, CarriesTheHeaderAndTheTagBlock) {
  FirmwareImage image;
  ASSERT_TRUE(ReadFirmwareImage(test::CommittedFirmwarePath(), image));
  // Builds the header string from image offset 0x1400 up to the first zero byte, so the test
  // relies on a terminating zero following the header inside the image.
  const std::string header(reinterpret_cast<const char*>(&image.image[0x1400]));
  EXPECT_EQ(header, firmware_gen::kBuiltInHeader);
  // The version text must sit at offset 5 of the header, which pins the header layout and not just
  // its content.
  EXPECT_EQ(header.find("version=" + std::string(firmware_gen::kBuiltInVersion)), 5u);
  EXPECT_EQ(image.fwVersion, firmware_gen::kBuiltInVersion);

  const std::string hex = firmware_gen::BuiltInFirmwareHex();
  // The tag block opens and closes with a line of 43 '=' characters.
  const std::string separator(43, '=');
  const std::string tagBlock = ":00000001FF\r\n" + separator + "\r\n" +
                               "  FW_TARGET   = KT260\r\n"
                               "  FW_VERSION  = 2025.02.20.1138\r\n"
                               "  FW_PURPOSE  = PRODUCTION\r\n"
                               "\r\n"
                               "  HW_MODEL    = JX740\r\n"
                               "  HW_REVISION = C\r\n" +
                               separator + "\r\n";
  ASSERT_GE(hex.size(), tagBlock.size());
  // The tag block must be the very end of the text, right after the end-of-file record, with
  // nothing trailing.
  EXPECT_EQ(hex.substr(hex.size() - tagBlock.size()), tagBlock);
  // Every record line ends with CR LF: no bare line feed anywhere.
  for (std::size_t at = hex.find('\n'); at != std::string::npos; at = hex.find('\n', at + 1))
    ASSERT_EQ(hex[at - 1], '\r') << "at " << at;
}

}  // namespace
}  // namespace jx
