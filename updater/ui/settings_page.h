// The Settings page: the six stored options. The page object owns the in-memory copy, loaded
// from the store when the page object is made; every change on the page writes all six back
// and has the updater window refresh (quietly, unless the audible box has the focus, and
// never starting an update by itself).
#pragma once

#include <QLabel>
#include <string>

#include "property_page.h"
#include "updater_settings.h"

namespace jx {

class CJX740Dlg;

class CJX740PropPageSettings : public PropertyPage {
  Q_OBJECT

 public:
  explicit CJX740PropPageSettings(SettingsStoreFactory openStore);

  // The window that refreshes after a change (null: none).
  void SetUpdaterWindow(CJX740Dlg* window) { m_updater = window; }

  UpdaterSettings& Settings() { return m_settings; }
  const UpdaterSettings& Settings() const { return m_settings; }

  // Reads the six values from the store, then shows them.
  void LoadSettings();
  // Pushes the options into the controls; nothing without a window.
  void ShowSettings();
  // Takes the four option boxes into the flags and writes all six values.
  void SaveSettings();
  // False once the store has been found not writable: changes then hold for this run only,
  // and the page says so.
  bool StoreWritable() const { return m_storeWritable; }
  // The line that says so (null without a window).
  QLabel* StoreNotice() const { return m_storeNotice; }

 protected:
  void OnInitPage() override;

 private:
  struct FileGroup {
    int box;
    int label;
    int browse;
    std::string UpdaterSettings::*path;
    const char* title;
    const char* filter;
    const char* suffix;
  };
  static const FileGroup kFirmwareGroup;
  static const FileGroup kCommandGroup;

  void SyncFileGroup(const FileGroup& group, bool fromCheckBox);
  void Browse(const FileGroup& group);
  void OnFileBoxClicked(const FileGroup& group);
  // Writes the options and has the window refresh.
  void Changed();
  void ShowStoreNotice();

  SettingsStoreFactory m_openStore;
  UpdaterSettings m_settings;
  CJX740Dlg* m_updater = nullptr;
  bool m_storeWritable = true;
  QLabel* m_storeNotice = nullptr;  // inside the window
};

}  // namespace jx
