#include "terminal_page.h"

#include <QFile>
#include <QFileInfo>
#include <QPushButton>

#include "command_set.h"
#include "device_access.h"
#include "file_dialog.h"
#include "jx740_dlg.h"
#include "message_box.h"
#include "safe_save.h"
#include "updater_ids.h"

namespace jx {

using amplifier::DeviceAccess;

namespace {

using jxui::ControlKind;
using jxui::ControlTemplate;
namespace tid = ids::terminal;

const ControlTemplate kTerminalPage[] = {
    {ControlTemplate::kNoId, ControlKind::Text, "Send:", 6, 6, 20, 8, jxui::kAlignLeft},
    {tid::kSend, ControlKind::Edit, "", 6, 15, 150, 69, 0, "Send"},
    {ControlTemplate::kNoId, ControlKind::Text, "Receive:", 6, 90, 29, 8, jxui::kAlignLeft},
    {tid::kReceive, ControlKind::Edit, "", 6, 99, 150, 46, jxui::kReadOnly, "Receive"},
    {tid::kOpen, ControlKind::PushButton, "&Open...", 162, 32, 40, 12, 0, "Open"},
    {tid::kSave, ControlKind::PushButton, "&Save...", 162, 44, 40, 12, 0, "Save"},
    {tid::kImport, ControlKind::PushButton, "&Import", 162, 56, 40, 12, 0, "Import"},
    {tid::kExecute, ControlKind::PushButton, "E&xecute", 162, 72, 40, 12, 0, "Execute"},
};

// The closed box is as tall as the style makes it; its open list shows a few presets at once.
constexpr QRect kPickerRect{162, 15, 39, 30};

const char* const kScriptFilter = "Text Files (*.txt)";
const char* const kMessageCaption = "JX740 Updater";

// Replies are joined with LF after each, and the amplifier ends its own lines with CR LF: one
// line break is shown for the two.
QString ReplyText(const std::string& reply) {
  QByteArray bytes = QByteArray::fromStdString(reply);
  bytes.replace("\r\n\n", "\n");
  return QString::fromLatin1(bytes);
}

}  // namespace

CJX740PropPageTerminal::CJX740PropPageTerminal()
    : PropertyPage(ids::kTerminalPage, QStringLiteral("Commands"), kTerminalPage,
                   kServicePageSize) {}

QStringList CJX740PropPageTerminal::Presets() {
  QStringList presets = {
      "$QPW",   "$SRS",   "$SEI:1:0",   "$QEI:1",    "$SVI:1:00", "$IVI:1",       "$DVI:1",
      "$QVI:1", "$SXI:0", "$SEO:1:0",   "$QEO:1",    "$SVO:1:00", "$IVO:1",       "$DVO:1",
      "$QVO:1", "$SEE:0", "$QEE",       "$SEQ:1:05", "$IEQ:1",    "$DEQ:1",       "$QEQ:1",
      "$SPS:1", "$LPS:0", "$SEV:1\"\"", "$QEV:1",    "$TEV:1",    "$SDI:4:RV120", "$QDI:1",
      "$SPB",   "$QPB",   "$SPF",       "$QPF",      "$SPT:2",    "$QPT",
  };
  presets.append(
      QStringLiteral("$SDF:3:") +
      QString::fromLatin1(kConfirmCode.data(), static_cast<qsizetype>(kConfirmCode.size())));
  return presets;
}

QPlainTextEdit* CJX740PropPageTerminal::SendBox() const {
  return As<QPlainTextEdit>(tid::kSend);
}

QPlainTextEdit* CJX740PropPageTerminal::ReceiveBox() const {
  return As<QPlainTextEdit>(tid::kReceive);
}

void CJX740PropPageTerminal::OnInitPage() {
  QWidget* window = Window();
  m_picker = new PresetPicker(window);
  m_picker->setObjectName(QString::number(tid::kPresets));
  m_picker->setAccessibleName(QStringLiteral("Add a preset command"));
  const QRect rect = jxui::DialogUnits(window->font()).ToPixels(kPickerRect);
  m_picker->setGeometry(rect.x(), rect.y(), rect.width(), m_picker->sizeHint().height());
  m_picker->Fill(Presets());
  // In the template's order: after the Receive box, before Open.
  QWidget::setTabOrder(ReceiveBox(), m_picker);
  QWidget::setTabOrder(m_picker, Control(tid::kOpen));
  connect(m_picker, &PresetPicker::Closed, this, [this](const QString& preset) {
    if (!preset.isEmpty()) {
      AppendPreset(preset);
    }
  });

  connect(As<QPushButton>(tid::kOpen), &QPushButton::clicked, this, [this] { Open(); });
  connect(As<QPushButton>(tid::kSave), &QPushButton::clicked, this, [this] { Save(); });
  connect(As<QPushButton>(tid::kExecute), &QPushButton::clicked, this, [this] { Execute(); });
  connect(As<QPushButton>(tid::kImport), &QPushButton::clicked, this, [this] { Import(); });
}

void CJX740PropPageTerminal::AppendPreset(const QString& preset) {
  QString text = SendBox()->toPlainText();
  if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n'))) {
    text += QLatin1Char('\n');
  }
  SendBox()->setPlainText(text + preset + QLatin1Char('\n'));
  CaretToEndOfScript();
}

void CJX740PropPageTerminal::CaretToEndOfScript() {
  SendBox()->moveCursor(QTextCursor::End);
  SendBox()->ensureCursorVisible();
}

void CJX740PropPageTerminal::Tell(const QString& text) {
  jxui::ShowMessage(Window(), {QString::fromLatin1(kMessageCaption), text, QMessageBox::Warning,
                               QMessageBox::Ok});
}

void CJX740PropPageTerminal::Open() {
  jxui::FileDialogRequest request;
  request.mode = jxui::FileDialogRequest::Mode::Open;
  request.title = QStringLiteral("Open Script");
  request.filter = QString::fromLatin1(kScriptFilter);
  request.defaultSuffix = QStringLiteral("txt");
  const QString chosen = jxui::ChooseFile(Window(), request);
  if (chosen.isEmpty()) {
    return;
  }
  m_scriptFileName = chosen;
  const QString name = QFileInfo(chosen).fileName();
  // A script is only read: a file that may not be written is opened all the same. A device
  // or a pipe would hold the window until it ended, and a huge file is no script.
  if (!QFileInfo(chosen).isFile()) {
    Tell(QStringLiteral("%1 is not a file and was not opened.").arg(name));
    return;
  }
  QFile file(chosen);
  if (!file.open(QIODevice::ReadOnly)) {
    Tell(QStringLiteral("%1 could not be opened: %2").arg(name, file.errorString()));
    return;
  }
  if (file.size() > kMaxScriptBytes) {
    Tell(QStringLiteral("%1 is larger than %2 bytes: it is not a command script and was not "
                        "opened.")
             .arg(name)
             .arg(kMaxScriptBytes));
    return;
  }
  QByteArray bytes = file.read(kMaxScriptBytes + 1);
  if (file.error() != QFileDevice::NoError) {
    Tell(QStringLiteral("%1 could not be read: %2").arg(name, file.errorString()));
    return;
  }
  bytes.truncate(bytes.indexOf('\0') >= 0 ? bytes.indexOf('\0') : bytes.size());
  SendBox()->setPlainText(QString::fromLatin1(bytes));
  ReceiveBox()->clear();
  CaretToEndOfScript();
  SendBox()->setFocus();
}

void CJX740PropPageTerminal::Save() {
  jxui::FileDialogRequest request;
  request.mode = jxui::FileDialogRequest::Mode::Save;
  request.title = QStringLiteral("Save Script");
  request.filter = QString::fromLatin1(kScriptFilter);
  request.defaultSuffix = QStringLiteral("txt");
  request.proposedName = m_scriptFileName;
  const QString chosen = jxui::ChooseFile(Window(), request);
  if (chosen.isEmpty()) {
    return;
  }
  m_scriptFileName = chosen;
  // Each line of the box ends in CR LF in the file, as the amplifier's scripts always did.
  QByteArray bytes = SendBox()->toPlainText().toLatin1();
  bytes.replace("\n", "\r\n");
  // Replaced whole or left as it was, through a link only where the kernel would follow it.
  const jxsave::SaveOutcome outcome = jxsave::SaveFileSafely(
      QFile::encodeName(chosen).toStdString(),
      std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  if (!outcome.saved) {
    Tell(QStringLiteral("The script could not be saved to %1: %2")
             .arg(QFileInfo(chosen).fileName(), QString::fromLocal8Bit(outcome.failure)));
  }
}

std::string CJX740PropPageTerminal::RunScript(const std::string& script, std::size_t replySize) {
  return m_updater != nullptr ? m_updater->RunScript(script, replySize) : std::string();
}

void CJX740PropPageTerminal::Execute() {
  const std::string script = SendBox()->toPlainText().toLatin1().toStdString();
  ReceiveBox()->setPlainText(ReplyText(RunScript(script, DeviceAccess::kLineReplySize)));
}

void CJX740PropPageTerminal::Import() {
  const std::string reply = RunScript("$QCC", DeviceAccess::kCollectReplySize);
  // No reply (no amplifier, or it said nothing): the script stays as it was.
  if (!reply.empty()) {
    SendBox()->setPlainText(ReplyText(reply));
  }
  ReceiveBox()->clear();
  // An amplifier that kept talking was cut off at a limit: what came is kept, and said so.
  const DeviceAccess::ScriptCut cut = m_updater != nullptr && !reply.empty()
                                          ? m_updater->Device().LastScriptCut()
                                          : DeviceAccess::ScriptCut::None;
  if (cut != DeviceAccess::ScriptCut::None) {
    const QString limit =
        cut == DeviceAccess::ScriptCut::Size
            ? QStringLiteral("at %1 KiB").arg(DeviceAccess::kCollectLimitBytes / 1024)
            : QStringLiteral("after %1 s").arg(DeviceAccess::kCollectLimit.count());
    ReceiveBox()->setPlainText(QStringLiteral("Import stopped %1: the amplifier kept sending. "
                                              "The script holds what came until then.")
                                   .arg(limit));
  }
  CaretToEndOfScript();
  SendBox()->setFocus();
}

}  // namespace jx
