/*
 * Builds the about box from a fixed control template laid out in dialog units, then fills its
 * firmware and hardware lines once from the connected port's record. The constructor sizes the
 * template's controls and the window by the dialog font's units, takes the first control as the
 * icon picture and wires OK to accept. Fill then picks one of three cases: no port, a port whose
 * identity carries a firmware version, or a port that reported only a banner. The build date line
 * always comes from the program's own build stamp, whatever is connected.
 */
#include "about_dlg.h"

#include <QApplication>

#include "build_stamp.h"
#include "console_ids.h"
#include "device_text.h"
#include "icon_set.h"

namespace korvane {

using namespace jx::amplifier;

namespace {

using jxui::ControlKind;
using jxui::ControlTemplate;

// Entries given kNoId are never looked up by identifier: the picture and the two fixed lines at
// the top.
constexpr int kNoId = ControlTemplate::kNoId;
// The template was drawn for a narrower font than most desktops have: its labels grow to
// their texts rather than be cut.
constexpr unsigned kLabel = jxui::kFitText;
// Right-aligned labels end against the value column: "Build Date:" spans 40 to 75 and its value
// starts at 80, leaving a gap of 5 dialog units.
constexpr unsigned kRightLabel = jxui::kFitText | jxui::kAlignRight;

// The about box's template, in dialog units.
constexpr ControlTemplate kAboutTemplate[] = {
    {kNoId, ControlKind::Picture, "", 10, 10, 20, 20, 0, "Korvane"},
    {kNoId, ControlKind::Text, CAboutDlg::kTitleLine, 40, 10, 175, 8, kLabel},
    {kNoId, ControlKind::Text, CAboutDlg::kPurposeLine, 40, 20, 175, 8, kLabel},
    {ids::kAboutBuildLabel, ControlKind::Text, "Build Date:", 40, 35, 35, 8, kRightLabel},
    {ids::kAboutBuildDate, ControlKind::Text, "", 80, 35, 135, 8, 0, nullptr, "Build date"},
    {ids::kAboutFirmwareHeading, ControlKind::Text, "Firmware Information -", 40, 55, 100, 8,
     kLabel},
    {ids::kAboutVersionLabel, ControlKind::Text, "Version:", 40, 65, 35, 8, kRightLabel},
    {ids::kAboutVersion, ControlKind::Text, "Static", 80, 65, 135, 8, 0, nullptr,
     "Firmware version"},
    {ids::kAboutDateLabel, ControlKind::Text, "Date:", 40, 75, 35, 8, kRightLabel},
    {ids::kAboutDate, ControlKind::Text, "Static", 80, 75, 135, 8, 0, nullptr, "Firmware date"},
    {ids::kAboutHardwareHeading, ControlKind::Text, "Hardware Information -", 40, 85, 75, 8,
     kLabel},
    {ids::kAboutRevisionLabel, ControlKind::Text, "Revision:", 40, 95, 35, 8, kRightLabel},
    {ids::kAboutRevision, ControlKind::Text, "Static", 80, 95, 135, 8, 0, nullptr,
     "Hardware revision"},
    {ids::kAboutOk, ControlKind::PushButton, "OK", 168, 109, 50, 14, jxui::kDefaultButton},
};

}  // namespace

CAboutDlg::CAboutDlg(const PortInfo* connected, QWidget* parent) : QDialog(parent) {
  setObjectName(QString::number(ids::kAboutTemplate));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(QString::fromUtf8(kCaption));

  const jxui::DialogUnits units(font());
  m_controls = std::make_unique<jxui::TemplateControls>(this, kAboutTemplate, units, QPoint(0, 0));
  // The template's first entry must stay a Picture and become a QLabel, because the pixmap line
  // below uses m_icon without checking it.
  m_icon = qobject_cast<QLabel*>(m_controls->All().front());
  // The program's own icon, whatever icon the desktop gives the window.
  const QIcon icon = jxui::IconSet(QStringLiteral("korvane"));
  // Sized to the label and scaled by the device pixel ratio, so the icon stays sharp on
  // high-density screens.
  m_icon->setPixmap(icon.pixmap(m_icon->size(), devicePixelRatioF()));
  connect(OkButton(), &QPushButton::clicked, this, &QDialog::accept);
  // The 225 by 130 box goes through the same font-based units as its controls, so window and
  // controls grow together with the font.
  setFixedSize(units.ToPixels(QSize(ids::kAboutWidth, ids::kAboutHeight)));

  Fill(connected);
}

CAboutDlg::~CAboutDlg() = default;

QPushButton* CAboutDlg::OkButton() const {
  return m_controls->As<QPushButton>(ids::kAboutOk);
}

void CAboutDlg::Fill(const PortInfo* connected) {
  // The three cases: null shows "No device connected" twice and hides the date; a firmware version
  // fills version, "date - time" and "model (revision)"; otherwise the banner and family name are
  // used and the date is hidden.
  const bool full = connected != nullptr && !connected->identity.firmwareVersion.empty();
  if (connected == nullptr) {
    Text(ids::kAboutVersion)->setText(QString::fromUtf8(kNoDevice));
    Text(ids::kAboutRevision)->setText(QString::fromUtf8(kNoDevice));
  } else if (full) {
    Text(ids::kAboutVersion)->setText(jxui::FromDeviceText(connected->identity.firmwareVersion));
    Text(ids::kAboutDate)
        ->setText(
            QStringLiteral("%1 - %2").arg(jxui::FromDeviceText(connected->identity.firmwareDate),
                                          jxui::FromDeviceText(connected->identity.firmwareTime)));
    Text(ids::kAboutRevision)
        ->setText(QStringLiteral("%1 (%2)").arg(
            jxui::FromDeviceText(connected->identity.hardwareModel),
            jxui::FromDeviceText(connected->identity.hardwareRevision)));
  } else {
    // An amplifier that named only itself: its banner stands for the version.
    Text(ids::kAboutVersion)->setText(jxui::FromDeviceText(connected->identity.banner));
    Text(ids::kAboutRevision)->setText(QString::fromUtf8(kFamilyName));
  }
  // The template's "Static" never shows: the date line is filled or hidden.
  Text(ids::kAboutDateLabel)->setVisible(full);
  Text(ids::kAboutDate)->setVisible(full);
  if (!full) {
    Text(ids::kAboutDate)->clear();
  }
  // The build line uses the same "date - time" form as the firmware date, with the stamp read as
  // Latin-1.
  Text(ids::kAboutBuildDate)
      ->setText(QStringLiteral("%1 - %2").arg(QString::fromLatin1(BuildDate()),
                                              QString::fromLatin1(BuildTime())));
}

}  // namespace korvane
