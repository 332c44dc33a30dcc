#include "property_sheet.h"

#include "jx740_dlg.h"

namespace jx {

CJX740PropSheet::CJX740PropSheet(CJX740Dlg* updater, SettingsStoreFactory openStore)
    : QTabWidget(updater) {
  m_firmware = new CJX740PropPageUpdate(this);
  m_terminal = std::make_unique<CJX740PropPageTerminal>();
  m_input = std::make_unique<CJX740PropPageInput>();
  m_output = std::make_unique<CJX740PropPageOutput>();
  m_mixer = std::make_unique<CJX740PropPageMixer>();
  m_settings = std::make_unique<CJX740PropPageSettings>(std::move(openStore));

  addTab(m_firmware, QStringLiteral("Firmware"));
  AddPage(*m_terminal);
  AddPage(*m_settings);
  m_terminal->SetUpdaterWindow(updater);
  m_settings->SetUpdaterWindow(updater);
  // The sheet keeps the size its three tabs need, also while the service pages are away.
  setFixedSize(sizeHint());

  m_keys = new HiddenKeySequence(this, nullptr, [this] { ToggleServicePages(); });
}

CJX740PropSheet::~CJX740PropSheet() {
  // The service pages' windows go before their page objects, whose handlers they call.
  m_settings->DestroyWindow();
  m_terminal->DestroyWindow();
}

void CJX740PropSheet::AddPage(PropertyPage& page) {
  addTab(page.CreateWindow(nullptr), page.Caption());
}

void CJX740PropSheet::RemovePage(PropertyPage& page) {
  if (QWidget* window = page.Window()) {
    removeTab(indexOf(window));
    page.DestroyWindow();
  }
}

void CJX740PropSheet::ToggleServicePages() {
  if (m_settings->Window() == nullptr) {
    AddPage(*m_terminal);
    AddPage(*m_settings);
  } else {
    RemovePage(*m_settings);
    RemovePage(*m_terminal);
  }
}

}  // namespace jx
