// The about box: the program's version and build date and, for the connected amplifier, the
// firmware and hardware identity it reported. A snapshot taken when it opens: it does not
// follow the amplifier while it is open.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <memory>

#include "control_template.h"
#include "port_info.h"

namespace korvane {

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kCaption = "About JX740 Configuration Utility";
  static constexpr const char* kTitleLine = "Korvane Configuration Utility, Version 1.0.4";
  static constexpr const char* kPurposeLine = "Sets up and mixes JX740 amplifiers";
  static constexpr const char* kNoDevice = "No device connected";
  static constexpr const char* kFamilyName = "JX740";

  // `connected`: the connected port's record, or null when no amplifier is connected.
  explicit CAboutDlg(const jx::amplifier::PortInfo* connected, QWidget* parent = nullptr);
  ~CAboutDlg() override;

  QLabel* Text(int id) const { return m_controls->As<QLabel>(id); }
  QPushButton* OkButton() const;
  // The program's icon beside the title line.
  QLabel* Icon() const { return m_icon; }

 private:
  void Fill(const jx::amplifier::PortInfo* connected);

  std::unique_ptr<jxui::TemplateControls> m_controls;
  QLabel* m_icon = nullptr;
};

}  // namespace korvane
