#include "property_sheet.h"

namespace jx {

CJX740PropSheet::CJX740PropSheet(QWidget* parent) : QTabWidget(parent) {
  m_firmware = new CJX740PropPageUpdate(this);
  addTab(m_firmware, QStringLiteral("Firmware"));
  // The sheet keeps the size its pages need.
  setFixedSize(sizeHint());
}

}  // namespace jx
