// The Presets menu: the configuration files in the presets folder
// ($XDG_CONFIG_HOME/Korvane/presets), listed by name each time the menu opens, and "Save as
// Preset...", which asks for a name and saves the desk there.
#pragma once

#include <QMenu>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace korvane {

class PresetsMenu : public QObject {
  Q_OBJECT

 public:
  // `open` loads a chosen preset as File > Open does; `save` writes the desk to a path and
  // says whether it could.
  using Opener = std::function<void(const QString& path)>;
  using Saver = std::function<bool(const QString& path)>;

  PresetsMenu(QMenu* menu, QWidget* window, Opener open, Saver save);

  // The presets folder; it need not exist.
  static QString Folder();
  // The presets' names (file names without ".jxcx"), sorted without regard to case.
  static QStringList Names();
  // The preset file for a name as typed: surrounding spaces dropped, ".jxcx" added unless it
  // ends so already. Empty for a name that cannot be a file name in the folder.
  static QString PathFor(const QString& typed);

  // Asks for a name and saves the desk as that preset (asking before replacing one).
  void SaveAsPreset();

 private:
  void Fill();

  QMenu* m_menu;
  QWidget* m_window;
  Opener m_open;
  Saver m_save;
};

}  // namespace korvane
