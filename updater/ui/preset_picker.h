// The Commands page's drop-down list of preset commands. Closed, it shows its caption entry;
// while it is open the caption is taken out, so the list holds only the presets and none is
// chosen; when it has closed the caption comes back, and `Closed` tells which preset was chosen.
#pragma once

#include <QComboBox>
#include <QString>

namespace jx {

class PresetPicker : public QComboBox {
  Q_OBJECT

 public:
  explicit PresetPicker(QWidget* parent = nullptr);

  // Empties the list and fills it with the caption and `presets`, the caption shown.
  void Fill(const QStringList& presets);
  void showPopup() override;
  void hidePopup() override;
  // The list has closed and the choice is not yet known (tests).
  bool IsClosing() const { return m_closing; }

  static constexpr const char* kCaption = "    Add";
  // Entries seen at once in the open list; the others scroll.
  static constexpr int kVisiblePresets = 8;

 signals:
  // The list closed; `preset` is the chosen one, or empty when none was chosen.
  void Closed(const QString& preset);

 private:
  void FinishClosing();

  bool m_open = false;
  bool m_closing = false;
  QString m_chosen;
};

}  // namespace jx
