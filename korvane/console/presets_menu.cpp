/*
 * Builds the Presets submenu from the presets folder and saves new presets into it. The
 * constructor and every aboutToShow call Fill, which lists Names() and ends with "Save as
 * Preset...". A chosen item passes its path to m_open. SaveAsPreset asks for a name, validates it
 * through PathFor, confirms any replacement and then passes the path to m_save. The folder is read
 * anew on each opening, and nothing about presets is cached between openings.
 */
#include "presets_menu.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>

#include "korvane_message.h"
#include "text_prompt.h"

namespace korvane {

namespace {

const QString kExtension = QStringLiteral(".jxcx");

}  // namespace

PresetsMenu::PresetsMenu(QMenu* menu, QWidget* window, Opener open, Saver save)
    : QObject(menu), m_menu(menu), m_window(window), m_open(open), m_save(save) {
  // Refilling on every opening lets presets that were added, renamed or deleted since the last
  // opening appear without any signal from the saver.
  connect(m_menu, &QMenu::aboutToShow, this, &PresetsMenu::Fill);
  // Filled once here as well, so the menu has items before it is first shown.
  Fill();
}

QString PresetsMenu::Folder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Korvane/presets");
}

QStringList PresetsMenu::Names() {
  const QDir folder(Folder());
  QStringList names;
  const QFileInfoList files =
      folder.entryInfoList({QStringLiteral("*.jxcx")}, QDir::Files | QDir::Readable);
  for (const QFileInfo& file : files) {
    // The name filter matched the five-character extension, so chopping that many characters
    // leaves the bare name. A file named only ".jxcx" gives an empty name, which is skipped.
    const QString name = file.fileName().chopped(kExtension.size());
    if (!name.isEmpty()) {
      names.push_back(name);
    }
  }
  // Sorted case-insensitively, so "alpha" comes before "Beta" even though 'B' sorts before 'a' in
  // byte order.
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) < 0;
  });
  return names;
}

QString PresetsMenu::PathFor(const QString& typed) {
  QString name = typed.trimmed();
  // For example, "  Live.JXCX " is trimmed to "Live.JXCX", and the extension is chopped whatever
  // its case, leaving "Live".
  if (name.endsWith(kExtension, Qt::CaseInsensitive)) {
    name.chop(kExtension.size());
  }
  // A second trim removes spaces left before the extension, so "Live .jxcx" also becomes "Live".
  name = name.trimmed();
  // One file in the folder: no folder separators, no name that means a folder, and no
  // leading dot, which would hide the preset from a file manager.
  if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QChar(0)) ||
      name.startsWith(QLatin1Char('.'))) {
    // An empty result tells SaveAsPreset that the name was rejected.
    return QString();
  }
  return Folder() + QLatin1Char('/') + name + kExtension;
}

void PresetsMenu::Fill() {
  m_menu->clear();
  const QStringList names = Names();
  for (const QString& name : names) {
    QString text = name;
    // A single "&" would mark a mnemonic and disappear from the text, so "R&B" is written "R&&B"
    // to show as typed.
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    QAction* item = m_menu->addAction(text);
    // The object name keeps the undoubled name, so a test can find "Preset:R&B".
    item->setObjectName(QStringLiteral("Preset:") + name);
    const QString path = Folder() + QLatin1Char('/') + name + kExtension;
    // The path is captured by value, so each item opens its own file. Clearing the menu at the
    // next Fill deletes the item along with this connection.
    connect(item, &QAction::triggered, this, [this, path] { m_open(path); });
  }
  if (names.isEmpty()) {
    // The disabled placeholder keeps the list part of the menu from being blank.
    m_menu->addAction(QStringLiteral("No Presets Saved"))->setEnabled(false);
  }
  m_menu->addSeparator();
  QAction* save = m_menu->addAction(QStringLiteral("Save as &Preset..."));
  save->setObjectName(QStringLiteral("SavePreset"));
  connect(save, &QAction::triggered, this, &PresetsMenu::SaveAsPreset);
}

void PresetsMenu::SaveAsPreset() {
  QString typed;
  // The loop asks again after each rejected name and pre-fills the dialog with what was typed,
  // until the name is valid or the dialog is cancelled or left blank.
  for (;;) {
    const std::optional<QString> answer = jxui::PromptText(
        m_window, {QStringLiteral("Save as Preset"), QStringLiteral("Preset name:"), typed});
    // A cancel or a blank answer ends the save without any message.
    if (!answer || answer->trimmed().isEmpty()) {
      return;
    }
    typed = *answer;
    if (!PathFor(typed).isEmpty()) {
      break;
    }
    KorvaneMessage(m_window,
                   QStringLiteral("\"%1\" cannot be a preset name.\nA name cannot contain \"/\" "
                                  "or begin with a dot.")
                       .arg(typed.trimmed()));
  }
  const QString path = PathFor(typed);
  const QFileInfo target(path);
  // isSymLink also catches a dangling link, for which exists() is false, so saving over it still
  // asks first.
  if (target.exists() || target.isSymLink()) {
    const QString question =
        QStringLiteral("The preset \"%1\" already exists.\nDo you want to replace it?")
            .arg(target.completeBaseName());
    if (KorvaneMessage(m_window, question, QMessageBox::Warning,
                       QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
      return;
    }
  }
  // A missing folder is made; one that cannot be made ends in the save's own message.
  QDir().mkpath(Folder());
  m_save(path);
}

}  // namespace korvane
