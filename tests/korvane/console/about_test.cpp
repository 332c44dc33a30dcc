// The about box, opened from Help as the operator opens it, in its three cases: no amplifier,
// one that names only itself, and one that reports its whole identity.
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <map>

#include "about_dlg.h"
#include "build_stamp.h"
#include "console_fixture.h"
#include "console_ids.h"

namespace consoletest {
namespace {

namespace ids = korvane::ids;
using korvane::CAboutDlg;

// What the box showed, read while it was open.
struct Shown {
  bool opened = false;
  QString caption;
  QString objectName;
  std::map<int, QString> texts;
  std::map<int, bool> visible;
  QStringList fixedLines;  // the texts without identifiers, in the template's order
  bool iconShown = false;
  bool plainText = true;
  bool readable = true;  // every text reaches a screen reader as it is shown
  QString firmwareVersionDescription;
  QStringList cut;  // texts shown narrower than they are in the dialog font
};

constexpr int kTextIds[] = {
    ids::kAboutBuildLabel,   ids::kAboutBuildDate,       ids::kAboutFirmwareHeading,
    ids::kAboutVersionLabel, ids::kAboutVersion,         ids::kAboutDateLabel,
    ids::kAboutDate,         ids::kAboutHardwareHeading, ids::kAboutRevisionLabel,
    ids::kAboutRevision};

struct AboutCase {
  const char* name;
  bool plugged;
  bool legacy;  // early firmware: only the banner and the model
  const char* hardwareModel;
  const char* status;
  const char* version;
  const char* date;  // null: the date line is hidden
  const char* revision;
};

void PrintTo(const AboutCase& c, std::ostream* out) {
  *out << c.name;
}

class AboutTest : public ConsoleTest, public ::testing::WithParamInterface<AboutCase> {
 protected:
  // Help > About, read, then OK.
  Shown OpenAbout() {
    Shown shown;
    QTimer::singleShot(0, m_console.get(), [&] {
      auto* box = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
      if (box == nullptr) {
        return;
      }
      shown.opened = true;
      shown.caption = box->windowTitle();
      shown.objectName = box->objectName();
      for (const int id : kTextIds) {
        QLabel* label = box->Text(id);
        shown.texts[id] = label->text();
        shown.visible[id] = label->isVisible();
        shown.plainText = shown.plainText && label->textFormat() == Qt::PlainText;
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(label);
        shown.readable =
            shown.readable && access != nullptr && access->text(QAccessible::Name) == label->text();
      }
      for (QLabel* label : box->findChildren<QLabel*>()) {
        if (label->objectName().isEmpty() && label != box->Icon()) {
          shown.fixedLines << label->text();
        }
        if (label->isVisible() && label->sizeHint().width() > label->width()) {
          shown.cut << label->text();
        }
      }
      shown.iconShown = !box->Icon()->pixmap().isNull() && box->Icon()->isVisible();
      shown.firmwareVersionDescription = box->Text(ids::kAboutVersion)->accessibleDescription();
      QTest::mouseClick(box->OkButton(), Qt::LeftButton);
    });
    m_console->AboutAction()->trigger();
    return shown;
  }
};

TEST_P(AboutTest, ShowsTheVersionTheBuildAndTheConnectedAmplifiersIdentity) {
  const AboutCase& c = GetParam();
  if (c.plugged) {
    jxsim::AmplifierOptions options;
    options.model = "KT260";
    options.legacy = c.legacy;
    options.hardwareModel = c.hardwareModel;
    Plug(options);
  }
  StartConsole(c.status);
  if (c.plugged) {
    // The connection's identity replies have been applied.
    ASSERT_TRUE(PumpUntil([&] { return m_link.LastCommand() == "$QDI:7\r\n"; }));
    PumpAWhile();
  }

  const Shown shown = OpenAbout();
  ASSERT_TRUE(shown.opened);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "OK closes the box";
  EXPECT_EQ(shown.caption, "About JX740 Configuration Utility");
  EXPECT_EQ(shown.objectName, "100");
  ASSERT_EQ(shown.fixedLines.size(), 2);
  EXPECT_EQ(shown.fixedLines[0], "Korvane Configuration Utility, Version 1.0.4");
  EXPECT_FALSE(shown.fixedLines[1].isEmpty());
  EXPECT_TRUE(shown.iconShown);
  EXPECT_TRUE(shown.plainText);
  EXPECT_TRUE(shown.readable);
  EXPECT_TRUE(shown.cut.isEmpty()) << shown.cut.join(", ").toStdString();
  EXPECT_EQ(shown.firmwareVersionDescription, "Firmware version");

  EXPECT_EQ(shown.texts.at(ids::kAboutVersion), c.version);
  EXPECT_EQ(shown.texts.at(ids::kAboutRevision), c.revision);
  EXPECT_EQ(shown.visible.at(ids::kAboutDateLabel), c.date != nullptr);
  EXPECT_EQ(shown.visible.at(ids::kAboutDate), c.date != nullptr);
  if (c.date != nullptr) {
    EXPECT_EQ(shown.texts.at(ids::kAboutDate), c.date);
  }
  for (const auto& [id, text] : shown.texts) {
    EXPECT_TRUE(!shown.visible.at(id) || text != "Static") << id;
  }

  // The build's date and time in the compiler's forms: "Jun  2 2019 - 06:43:00".
  const QString build = shown.texts.at(ids::kAboutBuildDate);
  EXPECT_EQ(build, QString("%1 - %2").arg(korvane::BuildDate(), korvane::BuildTime()));
  const QRegularExpression form(
      "^(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ( [1-9]|[12][0-9]|3[01]) [0-9]{4}"
      " - ([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]$");
  EXPECT_TRUE(form.match(build).hasMatch()) << build.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AboutTest,
    ::testing::Values(AboutCase{"NoAmplifier", false, false, "JX740", "No Device Connected",
                                "No device connected", nullptr, "No device connected"},
                      AboutCase{"OnlyItsBanner", true, true, "JX740",
                                "KT260 Device Connected\nFIRMWARE UPDATE NEEDED",
                                "JX740 Version Jun 11 2024 09:00:00", nullptr, "JX740"},
                      // Identity texts are shown as text, never as markup.
                      AboutCase{"ItsWholeIdentity", true, false, "<i>JX</i>",
                                "KT260 Device Connected", "2024.06.11.0900",
                                "Jun 11 2024 - 09:00:00", "<i>JX</i> (C)"}),
    [](const ::testing::TestParamInfo<AboutCase>& info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, TheAboutBoxKeepsWhatItShowedWhileTheAmplifierLeaves) {
  Plug();
  StartConsole();
  ASSERT_TRUE(PumpUntil([&] { return Firmware() == "2024.06.11.0900"; }));

  QString versionAfter;
  QString revisionAfter;
  bool followed = false;
  QTimer::singleShot(0, m_console.get(), [&] {
    auto* box = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      return;
    }
    // The console rescans behind the box and the list it read from is made again.
    m_simulator->Unplug("amp1");
    followed = PumpUntil([&] { return Status() == "No Device Connected"; });
    versionAfter = box->Text(ids::kAboutVersion)->text();
    revisionAfter = box->Text(ids::kAboutRevision)->text();
    box->accept();
  });
  m_console->AboutAction()->trigger();

  EXPECT_TRUE(followed);
  EXPECT_EQ(versionAfter, "2024.06.11.0900");
  EXPECT_EQ(revisionAfter, "JX740 (C)");
}

}  // namespace
}  // namespace consoletest
