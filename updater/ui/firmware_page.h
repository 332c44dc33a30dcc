// The firmware page: the updater's status display. It shows what the window's refresh gives
// it: the status (green while the amplifier is up to date, with the check mark), the
// firmware file's version and, when the file cannot be used, why (in red below it), the
// amplifier's version, model line and firmware date. Both colours follow the palette, dark
// or light, also when the desktop changes it while the window is open.
#pragma once

#include <QLabel>
#include <QWidget>
#include <memory>

#include "control_template.h"
#include "update_status.h"

namespace jx {

class CJX740PropPageUpdate : public QWidget {
  Q_OBJECT

 public:
  explicit CJX740PropPageUpdate(QWidget* parent = nullptr);

  // Before the first refresh: "No Device", no check mark.
  void Show(const UpdateStatus& shown);
  void SetUpToDate(bool upToDate);
  // Sets the status text and paints the page at once: for texts shown just before work that
  // holds the window's thread ("Configuring...").
  void ShowStatusNow(const QString& status);
  // Paints the page at once, as it stands.
  void PaintNow() { repaint(); }
  bool UpToDate() const { return m_upToDate; }

  QLabel* Text(int id) const { return m_controls->As<QLabel>(id); }
  QWidget* Control(int id) const { return m_controls->Control(id); }

  // The page's size is its template's; the sheet sizes itself from it.
  QSize sizeHint() const override { return minimumSize(); }

  // The page's own font: the desktop's sans-serif face at 11 points.
  static QFont PageFont();
  // The status's green and the file problem's red on the page's `palette`.
  static QColor UpToDateColour(const QPalette& palette);
  static QColor ProblemColour(const QPalette& palette);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void ApplyProblemColour();

  std::unique_ptr<jxui::TemplateControls> m_controls;
  bool m_upToDate = false;
};

}  // namespace jx
