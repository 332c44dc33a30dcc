// The updater window's tabbed sheet. The firmware page is always its first tab; the service
// pages join it later.
#pragma once

#include <QTabWidget>

#include "firmware_page.h"

namespace jx {

class CJX740PropSheet : public QTabWidget {
  Q_OBJECT

 public:
  explicit CJX740PropSheet(QWidget* parent = nullptr);

  CJX740PropPageUpdate& FirmwarePage() { return *m_firmware; }
  // Makes the firmware page the selected tab.
  void ShowFirstPage() { setCurrentIndex(0); }

 private:
  CJX740PropPageUpdate* m_firmware = nullptr;
};

}  // namespace jx
