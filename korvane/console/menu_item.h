// A menu item named by its command identifier, so that tests and screen readers find it.
#pragma once

#include <QAction>
#include <QMenu>
#include <QString>

namespace korvane {

inline QAction* AddMenuItem(QMenu* menu, const QString& text, int id) {
  QAction* action = menu->addAction(text);
  action->setObjectName(QString::number(id));
  return action;
}

}  // namespace korvane
