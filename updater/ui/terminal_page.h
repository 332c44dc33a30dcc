// The Commands page: a small terminal for service work. A script of "$" commands, one a line,
// is written in the Send box (or picked from the presets, loaded from a file, or imported from
// the amplifier with "$QCC", up to 64 KiB or 5 s of its reply), saved to a file, and sent to the
// amplifier through the updater window; the replies show in the Receive box. Text moves between the
// boxes and bytes as Latin-1 both ways. The boxes keep LF line ends; saved files have CR LF.
#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <string>

#include "preset_picker.h"
#include "property_page.h"

namespace jx {

class CJX740Dlg;

class CJX740PropPageTerminal : public PropertyPage {
  Q_OBJECT

 public:
  CJX740PropPageTerminal();

  // The window every command goes through (null: nothing is sent).
  void SetUpdaterWindow(CJX740Dlg* window) { m_updater = window; }

  // The name Save proposes: "untitled.txt" until a file is opened or saved, then its full
  // path, for the rest of the run.
  const QString& ScriptFileName() const { return m_scriptFileName; }

  // The buttons' actions.
  void Open();
  void Save();
  void Execute();
  void Import();

  QPlainTextEdit* SendBox() const;
  QPlainTextEdit* ReceiveBox() const;
  PresetPicker* Picker() const { return m_picker; }

  // The 35 presets, in the picker's order.
  static QStringList Presets();
  // Scripts larger than this are not loaded into the Send box.
  static constexpr qint64 kMaxScriptBytes = 1 << 20;

 protected:
  void OnInitPage() override;

 private:
  void AppendPreset(const QString& preset);
  std::string RunScript(const std::string& script, std::size_t replySize);
  void CaretToEndOfScript();
  void Tell(const QString& text);

  CJX740Dlg* m_updater = nullptr;
  QString m_scriptFileName = QStringLiteral("untitled.txt");
  PresetPicker* m_picker = nullptr;  // inside the window
};

}  // namespace jx
