/*
 * Turns each Changed signal into a DeskChange, dropping unknown control names, invalid changes,
 * and every change when no sink is set.
 */
#include "change_receiver.h"

namespace jx::ctl {

using namespace jx::desk;

void ChangeReceiver::OnChanged(const QString& control, int index, int value) {
  const std::optional<DeskControl> known = ControlFromName(control.toStdString());
  if (!known) {
    return;
  }
  const DeskChange change{*known, index, value};
  if (IsValid(change) && m_sink) {
    m_sink(change);
  }
}

}  // namespace jx::ctl
