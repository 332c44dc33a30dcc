#include "window_messages.h"

#include <QTime>

#include "message_box.h"

namespace jx {

void WindowMessages::ShowMessage(std::string_view caption, std::string_view text) {
  m_last = std::string(text);
  const QString title = QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
  const QString body = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  if (!m_modeless) {
    jxui::ShowMessage(nullptr, {title, body, QMessageBox::NoIcon, QMessageBox::Ok});
    return;
  }
  if (m_box.isNull()) {
    // A window of its own, owned by the updater window so that it goes with it.
    m_box = new QMessageBox(QMessageBox::NoIcon, title, QString(), QMessageBox::Ok, m_window);
    m_box->setObjectName(QStringLiteral("BulkMessages"));
    m_box->setWindowModality(Qt::NonModal);
    m_box->setModal(false);
  }
  QStringList lines = m_box->text().split(u'\n', Qt::SkipEmptyParts);
  lines.prepend(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + u' ' +
                body.simplified());
  while (lines.size() > kModelessLines) {
    lines.removeLast();
  }
  m_box->setWindowTitle(title);
  m_box->setText(lines.join(u'\n'));
  m_box->show();
  m_box->raise();
}

}  // namespace jx
