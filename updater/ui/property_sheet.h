// The updater window's tabbed sheet. It owns six pages, made in this order: Firmware,
// Commands, Input, Output, Mixer, Settings. Firmware is always the first tab; Commands and
// Settings are the service pages, added and removed together; Input, Output and Mixer are kept
// but never shown. The sheet keeps the size its tabs needed when it was made.
#pragma once

#include <QTabWidget>
#include <memory>

#include "firmware_page.h"
#include "hidden_key_sequence.h"
#include "input_page.h"
#include "mixer_page.h"
#include "output_page.h"
#include "settings_page.h"
#include "terminal_page.h"
#include "updater_settings.h"

namespace jx {

class CJX740Dlg;

class CJX740PropSheet : public QTabWidget {
  Q_OBJECT

 public:
  // `updater`: the window the service pages work through (also the sheet's parent); `openStore`:
  // the store the Settings page loads the options from, at once, and writes them to.
  CJX740PropSheet(CJX740Dlg* updater, SettingsStoreFactory openStore);
  ~CJX740PropSheet() override;

  CJX740PropPageUpdate& FirmwarePage() { return *m_firmware; }
  CJX740PropPageTerminal& TerminalPage() { return *m_terminal; }
  CJX740PropPageSettings& SettingsPage() { return *m_settings; }
  const CJX740PropPageSettings& SettingsPage() const { return *m_settings; }
  CJX740PropPageInput& InputPage() { return *m_input; }
  CJX740PropPageOutput& OutputPage() { return *m_output; }
  CJX740PropPageMixer& MixerPage() { return *m_mixer; }
  HiddenKeySequence& KeySequence() { return *m_keys; }

  // Makes the firmware page the selected tab.
  void ShowFirstPage() { setCurrentIndex(0); }
  // Adds Commands then Settings when Settings is not in the sheet; otherwise removes Settings
  // then Commands (their windows go; the page objects and the options stay).
  void ToggleServicePages();
  bool ServicePagesShown() const { return m_settings->Window() != nullptr; }

 private:
  void AddPage(PropertyPage& page);
  void RemovePage(PropertyPage& page);

  CJX740PropPageUpdate* m_firmware = nullptr;  // a child: destroyed with the sheet
  std::unique_ptr<CJX740PropPageTerminal> m_terminal;
  std::unique_ptr<CJX740PropPageInput> m_input;
  std::unique_ptr<CJX740PropPageOutput> m_output;
  std::unique_ptr<CJX740PropPageMixer> m_mixer;
  std::unique_ptr<CJX740PropPageSettings> m_settings;
  HiddenKeySequence* m_keys = nullptr;  // a child
};

}  // namespace jx
