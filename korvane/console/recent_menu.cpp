#include "recent_menu.h"

#include <QDir>
#include <QFileInfo>

#include "console_settings.h"

namespace korvane {

namespace {

constexpr const char* kRecentKey = "Settings/RecentConfigurations";

// A menu text shows "&" as it is and keeps the home folder short.
QString ItemText(int number, const QString& path) {
  QString shown = QDir::toNativeSeparators(path);
  const QString home = QDir::homePath();
  if (!home.isEmpty() && home != QLatin1String("/") && shown.startsWith(home + QLatin1Char('/'))) {
    shown = QStringLiteral("~") + shown.mid(home.size());
  }
  shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return QStringLiteral("&%1 %2").arg(number).arg(shown);
}

void Store(const QStringList& files) {
  const auto settings = ConsoleSettings();
  if (files.isEmpty()) {
    settings->remove(QString::fromLatin1(kRecentKey));
  } else {
    settings->setValue(QString::fromLatin1(kRecentKey), files);
  }
  settings->sync();
}

}  // namespace

RecentMenu::RecentMenu(QMenu* menu, Opener open) : QObject(menu), m_menu(menu), m_open(open) {
  connect(m_menu, &QMenu::aboutToShow, this, &RecentMenu::Fill);
  Fill();
}

QStringList RecentMenu::Files() {
  // A hand-edited store may hold anything: only texts, none empty, at most eight.
  const QStringList stored =
      ConsoleSettings()->value(QString::fromLatin1(kRecentKey)).toStringList();
  QStringList files;
  for (const QString& file : stored) {
    if (!file.isEmpty() && !files.contains(file) && files.size() < kMaxFiles) {
      files.push_back(file);
    }
  }
  return files;
}

void RecentMenu::Remember(const QString& path) {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  QStringList files = Files();
  files.removeAll(absolute);
  files.prepend(absolute);
  while (files.size() > kMaxFiles) {
    files.removeLast();
  }
  Store(files);
}

void RecentMenu::Clear() {
  Store({});
}

void RecentMenu::Fill() {
  m_menu->clear();
  const QStringList files = Files();
  int number = 0;
  for (const QString& file : files) {
    QAction* item = m_menu->addAction(ItemText(++number, file));
    item->setObjectName(QStringLiteral("Recent%1").arg(number));
    item->setToolTip(file);
    item->setStatusTip(file);
    // A file removed or renamed since is shown, so the operator sees what went, but cannot be
    // chosen.
    item->setEnabled(QFileInfo(file).isFile());
    connect(item, &QAction::triggered, this, [this, file] { m_open(file); });
  }
  if (files.isEmpty()) {
    m_menu->addAction(QStringLiteral("No Recent Files"))->setEnabled(false);
  }
  m_menu->addSeparator();
  QAction* clear = m_menu->addAction(QStringLiteral("&Clear List"));
  clear->setObjectName(QStringLiteral("ClearRecent"));
  clear->setEnabled(!files.isEmpty());
  // The items go at the next opening: the menu must not delete the action it is triggering.
  connect(clear, &QAction::triggered, this, [] { Clear(); });
}

}  // namespace korvane
