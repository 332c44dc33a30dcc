// File > Recent Configurations: the last eight configuration files opened or saved, newest
// first, kept in the console's settings. The submenu is filled each time it opens, so that a
// file removed meanwhile shows disabled; Clear List empties it.
#pragma once

#include <QMenu>
#include <QObject>
#include <QStringList>
#include <functional>

namespace korvane {

class RecentMenu : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxFiles = 8;
  using Opener = std::function<void(const QString& path)>;

  // Fills `menu` (the submenu) each time it is about to show; a chosen file goes to `open`.
  RecentMenu(QMenu* menu, Opener open);

  // Puts `path` (made absolute) first, dropping an earlier mention of it and any file past
  // the eighth.
  static void Remember(const QString& path);
  // The files as stored, newest first.
  static QStringList Files();
  static void Clear();

 private:
  void Fill();

  QMenu* m_menu;
  Opener m_open;
};

}  // namespace korvane
