#include "preset_picker.h"

#include <QAbstractItemView>
#include <QStyle>

namespace jx {

PresetPicker::PresetPicker(QWidget* parent) : QComboBox(parent) {
  setEditable(false);
  setInsertPolicy(QComboBox::NoInsert);
  // A list that drops below the box and scrolls, whatever the style's habit (some styles
  // open every entry around the current one instead).
  setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
  setMaxVisibleItems(kVisiblePresets);
  connect(this, &QComboBox::activated, this, [this](int index) {
    if (m_closing) {
      m_chosen = itemText(index);
    }
  });
}

void PresetPicker::Fill(const QStringList& presets) {
  clear();
  addItem(QString::fromLatin1(kCaption));
  addItems(presets);
  setCurrentIndex(0);
  // The box is narrow; its open list is as wide as the longest preset, so none is cut.
  view()->setTextElideMode(Qt::ElideNone);
  view()->setMinimumWidth(view()->sizeHintForColumn(0) + 2 * view()->frameWidth() +
                          style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this));
}

void PresetPicker::showPopup() {
  if (!m_open && !m_closing && count() > 0 && itemText(0) == QLatin1String(kCaption)) {
    removeItem(0);
    setCurrentIndex(-1);
  }
  m_open = true;
  QComboBox::showPopup();
  // No entry is current in the open list: the first Down key goes to the first preset. (A list
  // given the focus with none current makes its first entry current, unless it was told.)
  view()->setCurrentIndex(QModelIndex());
}

void PresetPicker::hidePopup() {
  QComboBox::hidePopup();
  if (!m_open) {
    return;
  }
  m_open = false;
  // The list closes before it tells which entry was chosen (if any): the choice is taken
  // once that has been told.
  m_closing = true;
  m_chosen.clear();
  QMetaObject::invokeMethod(this, &PresetPicker::FinishClosing, Qt::QueuedConnection);
}

void PresetPicker::FinishClosing() {
  if (!m_closing) {
    return;
  }
  m_closing = false;
  insertItem(0, QString::fromLatin1(kCaption));
  setCurrentIndex(0);
  emit Closed(m_chosen);
}

}  // namespace jx
