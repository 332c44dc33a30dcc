// The updater window with its service pages, for the tests of the pages: the sheet's tabs, the
// Settings page's controls and stored options, and custom firmware images to choose there.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QSettings>
#include <QStringList>
#include <QTest>
#include <filesystem>
#include <span>
#include <string>

#include "bootloader_constants.h"
#include "file_bytes.h"
#include "intel_hex_writer.h"
#include "window_fixture.h"

namespace jx::test {

class ServicePagesTest : public UpdaterWindowTest {
 protected:
  QStringList Tabs() {
    QStringList tabs;
    for (int i = 0; i < m_window->Sheet().count(); ++i) {
      tabs << m_window->Sheet().tabText(i);
    }
    return tabs;
  }
  CJX740PropPageSettings& SettingsPage() { return m_window->Sheet().SettingsPage(); }
  QCheckBox* Box(int id) { return SettingsPage().As<QCheckBox>(id); }
  QString Label(int id) { return SettingsPage().As<QLabel>(id)->text(); }
  void Click(int id) { QTest::mouseClick(SettingsPage().Control(id), Qt::LeftButton); }
  UpdaterSettings Stored() {
    QSettings store(QString::fromStdString(StoreFile().string()), QSettings::IniFormat);
    return LoadSettings(store);
  }
  // Shows the service pages (they start hidden with every option at its default).
  void ShowServicePages() {
    if (!m_window->Sheet().ServicePagesShown()) {
      m_window->Sheet().ToggleServicePages();
    }
    ASSERT_EQ(Tabs(), (QStringList{"Firmware", "Commands", "Settings"}));
  }

  // An image of the built-in one's data, but with `version` in its header and tag block.
  std::filesystem::path WriteImage(const std::string& version) {
    FirmwareImage image;
    EXPECT_TRUE(ReadFirmwareImage(BuiltInFirmware(), image));
    const std::string header =
        "JXFW;version=" + version + ";date=Jan  5 2026;time=10:00:00;target=KT260";
    std::copy(header.begin(), header.end(), image.image.begin() + kFirstApplicationAddress);
    image.image[kFirstApplicationAddress + header.size()] = 0;
    std::string hex;
    for (std::size_t page = 0; page < kPageCount; ++page) {
      if (image.pageHasData[page]) {
        hex += firmware_gen::DataRecords(
            static_cast<uint32_t>(page * kFlashPageSize),
            std::span<const uint8_t>(image.image.data() + page * kFlashPageSize, kFlashPageSize));
      }
    }
    hex += firmware_gen::kEndOfFileRecord;
    hex +=
        "==========\r\n  FW_TARGET   = KT260\r\n  FW_VERSION  = " + version + "\r\n==========\r\n";
    const std::filesystem::path file = m_state.Path() / ("custom-" + version + ".hex");
    jxtest::WriteFile(file, hex);
    return file;
  }
};

}  // namespace jx::test
