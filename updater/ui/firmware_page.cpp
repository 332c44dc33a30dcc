#include "firmware_page.h"

#include <QEvent>
#include <QFontDatabase>
#include <QPixmap>

#include "device_text.h"
#include "text_colour.h"
#include "updater_ids.h"

namespace jx {

namespace {

using jxui::ControlKind;
using jxui::ControlTemplate;

const ControlTemplate kFirmwarePage[] = {
    // Which amplifier the page is about, when several are attached; above the status, clear
    // of the check mark.
    {ids::kAmplifierLabel, ControlKind::Text, "", 24, 6, 50, 12, jxui::kAlignLeft},
    {ids::kAmplifier, ControlKind::Text, "", 77, 6, 80, 12, jxui::kAlignLeft, nullptr, "Amplifier"},
    {ids::kStatusLabel, ControlKind::Text, "Status:", 24, 24, 42, 12, jxui::kAlignLeft},
    {ids::kStatus, ControlKind::Text, "No Device", 77, 24, 80, 21, jxui::kAlignLeft, nullptr,
     "Status"},
    {ids::kCheckMark, ControlKind::Picture, "", 158, 17, 21, 21, jxui::kHidden, "Up to date"},
    {ids::kAvailableLabel, ControlKind::Text, "Available:", 24, 60, 41, 12, jxui::kAlignLeft},
    {ids::kAvailable, ControlKind::Text, "", 77, 60, 91, 12, jxui::kAlignLeft, nullptr,
     "Available firmware version"},
    // Under the file's version, in the gap before the amplifier's lines: the reason the file
    // cannot be used, from the label's margin to the page's.
    {ids::kFileProblem, ControlKind::Text, "", 24, 73, 153, 13, jxui::kAlignLeft | jxui::kHidden,
     nullptr, "Firmware file problem"},
    {ids::kDetectedLabel, ControlKind::Text, "", 24, 87, 41, 12, jxui::kAlignLeft},
    {ids::kDetected, ControlKind::Text, "", 77, 87, 91, 12, jxui::kAlignLeft, nullptr,
     "Detected firmware version"},
    // The model and date lines reach to the page's margin: with the page's 19-pixel font a
    // full date and time ("Feb 20 2025 11:38:00") is wider than the 91 units of the values.
    {ids::kModelLine, ControlKind::Text, "", 77, 102, 100, 12, jxui::kAlignLeft, nullptr,
     "Amplifier model"},
    {ids::kDateLine, ControlKind::Text, "", 77, 116, 100, 12, jxui::kAlignLeft, nullptr,
     "Amplifier firmware date"},
};

constexpr int kPageWidth = 180;
constexpr int kPageHeight = 128;

QFont WithPixelHeight(const QFont& base, int pixels, int weight) {
  QFont font(base);
  font.setPixelSize(pixels);
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

}  // namespace

QFont CJX740PropPageUpdate::PageFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(11);
  return font;
}

CJX740PropPageUpdate::CJX740PropPageUpdate(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("106"));
  const QFont pageFont = PageFont();
  setFont(pageFont);
  const jxui::DialogUnits units(pageFont);
  m_controls = std::make_unique<jxui::TemplateControls>(this, kFirmwarePage, units, QPoint(0, 0));
  setFixedSize(units.ToPixels(QSize(kPageWidth, kPageHeight)));

  const QFont regular = WithPixelHeight(pageFont, 19, QFont::Normal);
  const QFont bold = WithPixelHeight(pageFont, 19, QFont::Bold);
  const QFont heavy = WithPixelHeight(pageFont, 22, QFont::Black);
  Text(ids::kStatus)->setFont(heavy);
  Text(ids::kAvailable)->setFont(bold);
  Text(ids::kDetected)->setFont(bold);
  for (const int id : {ids::kModelLine, ids::kDateLine, ids::kAvailableLabel, ids::kDetectedLabel,
                       ids::kStatusLabel, ids::kAmplifierLabel, ids::kAmplifier}) {
    Text(id)->setFont(regular);
  }
  m_controls->As<QLabel>(ids::kCheckMark)
      ->setPixmap(QPixmap(QStringLiteral(":/bitmaps/check-badge-48.png")));

  // Small enough for two lines in its place; a longer text is cut, and the tooltip (and a
  // screen reader, which reads the text) has it whole.
  QLabel* problem = Text(ids::kFileProblem);
  problem->setFont(WithPixelHeight(pageFont, 12, QFont::Normal));
  problem->setWordWrap(true);
  problem->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ApplyProblemColour();
}

QColor CJX740PropPageUpdate::UpToDateColour(const QPalette& palette) {
  return jxui::TextColour(palette, QColor(0, 112, 0), QColor(120, 220, 120));
}

QColor CJX740PropPageUpdate::ProblemColour(const QPalette& palette) {
  return jxui::TextColour(palette, QColor(160, 0, 0), QColor(255, 140, 140));
}

void CJX740PropPageUpdate::ApplyProblemColour() {
  QLabel* problem = Text(ids::kFileProblem);
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, ProblemColour(palette));
  problem->setPalette(palette);
}

void CJX740PropPageUpdate::changeEvent(QEvent* event) {
  // A desktop switched to a dark theme (or back) while the window is open.
  if (event->type() == QEvent::PaletteChange) {
    ApplyProblemColour();
    SetUpToDate(m_upToDate);
  }
  QWidget::changeEvent(event);
}

void CJX740PropPageUpdate::SetUpToDate(bool upToDate) {
  m_upToDate = upToDate;
  QLabel* status = Text(ids::kStatus);
  QPalette palette = this->palette();
  if (upToDate) {
    palette.setColor(QPalette::WindowText, UpToDateColour(palette));
  }
  status->setPalette(palette);
  Control(ids::kCheckMark)->setVisible(upToDate);
}

void CJX740PropPageUpdate::ShowStatusNow(const QString& status) {
  Text(ids::kStatus)->setText(status);
  repaint();
}

void CJX740PropPageUpdate::Show(const UpdateStatus& shown) {
  Text(ids::kStatus)->setText(QString::fromStdString(shown.status));
  Text(ids::kDetectedLabel)->setText(QString::fromStdString(shown.detectedLabel));
  Text(ids::kDetected)->setText(jxui::FromDeviceText(shown.detected));
  Text(ids::kAvailable)->setText(jxui::FromDeviceText(shown.available));
  Text(ids::kModelLine)->setText(jxui::FromDeviceText(shown.modelLine));
  Text(ids::kDateLine)->setText(jxui::FromDeviceText(shown.dateLine));
  Text(ids::kAmplifierLabel)
      ->setText(shown.link.empty() ? QString() : QStringLiteral("Amplifier:"));
  Text(ids::kAmplifier)->setText(jxui::FromDeviceText(shown.link));
  Control(ids::kAvailableLabel)->show();
  Control(ids::kAvailable)->show();
  QLabel* problem = Text(ids::kFileProblem);
  const QString problemText = jxui::FromDeviceText(shown.fileProblem);
  problem->setText(problemText);
  problem->setToolTip(problemText);
  problem->setVisible(!problemText.isEmpty());
  SetUpToDate(shown.upToDate);
}

}  // namespace jx
