// Receives the console's change signal from the session bus and hands each change on.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "desk_change.h"

namespace jx::ctl {

class ChangeReceiver : public QObject {
  Q_OBJECT

 public:
  using Sink = std::function<void(const jx::desk::DeskChange&)>;
  explicit ChangeReceiver(Sink sink) : m_sink(std::move(sink)) {}

 public slots:
  void OnChanged(const QString& control, int index, int value);

 private:
  Sink m_sink;
};

}  // namespace jx::ctl
