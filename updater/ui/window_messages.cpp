/*
 * Shows each failure either as a message box that waits for its click or, in bulk mode, as a line
 * at the top of one non-modal window whose text is its only record of earlier lines. ShowMessage
 * records the text as LastText and, while held, queues the message for Release instead. ShowNotice
 * goes through ShowMessage with no subject and then restores LastText and the subject. The
 * collecting window is made on first use and placed beside the updater window each time it is
 * shown after being hidden or not yet shown.
 */
#include "window_messages.h"

#include <QDialogButtonBox>
#include <QScreen>
#include <QTime>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "device_text.h"
#include "message_box.h"

namespace jx {

void WindowMessages::ShowMessage(std::string_view caption, std::string_view text) {
  // LastText follows every message, held or not.
  m_last = std::string(text);
  Held message{std::string(caption), std::string(text), m_subject};
  if (m_held) {
    m_waiting.push_back(std::move(message));
    return;
  }
  Show(message);
}

void WindowMessages::Release() {
  m_held = false;
  // A message box's own loop may bring new messages (and holds): take the waiting ones first.
  std::vector<Held> waiting;
  waiting.swap(m_waiting);
  for (const Held& message : waiting) {
    Show(message);
  }
}

void WindowMessages::Show(const Held& message) {
  const QString title = QString::fromStdString(message.caption);
  const QString body = QString::fromStdString(message.text);
  if (!m_modeless) {
    jxui::ShowMessage(nullptr, {title, body, QMessageBox::NoIcon, QMessageBox::Ok});
    return;
  }
  // Also true when the box exists but its OK button has hidden it, so a reopened box is placed
  // again.
  const bool first = m_box.isNull() || !m_box->isVisible();
  if (m_box.isNull()) {
    MakeBox();
  }
  // Earlier lines are read back from the box's own text; SkipEmptyParts keeps an empty box from
  // giving an empty line.
  QStringList lines = ModelessText().split(u'\n', Qt::SkipEmptyParts);
  // "amp2 KT260 at 14:03:12: CRC Mismatch on Page 20"; a notice begins with its time.
  const QString time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
  const QString subject = jxui::FromDeviceText(message.subject).simplified();
  lines.prepend((subject.isEmpty() ? time : subject + QStringLiteral(" at ") + time) +
                QStringLiteral(": ") + body.simplified());
  // The oldest lines are at the end: with 50 lines kept, a new one makes 51 and the last is
  // removed.
  while (lines.size() > kModelessLines) {
    lines.removeLast();
  }
  m_box->setWindowTitle(title);
  m_list->setPlainText(lines.join(u'\n'));
  m_box->show();
  if (first) {
    PlaceBox();
  }
  m_box->raise();
}

void WindowMessages::ShowNotice(std::string_view caption, std::string_view text) {
  const std::string last = m_last;
  // The subject is cleared for this one call, so the line begins with the time alone, and is put
  // back for later messages.
  const std::string subject = std::exchange(m_subject, std::string());
  ShowMessage(caption, text);
  m_subject = subject;
  m_last = last;
}

QString WindowMessages::ModelessText() const {
  return m_list != nullptr && !m_box.isNull() ? m_list->toPlainText() : QString();
}

void WindowMessages::MakeBox() {
  // A window of its own, owned by the updater window so that it goes with it.
  m_box = new QDialog(m_window);
  m_box->setObjectName(QStringLiteral("BulkMessages"));
  m_box->setModal(false);
  m_list = new QPlainTextEdit(m_box);
  m_list->setReadOnly(true);
  m_list->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  m_list->setAccessibleName(QStringLiteral("Messages"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, m_box);
  QObject::connect(buttons, &QDialogButtonBox::accepted, m_box, &QDialog::hide);
  auto* layout = new QVBoxLayout(m_box);
  layout->addWidget(m_list);
  layout->addWidget(buttons);
  const QFontMetrics metrics(m_list->font());
  m_box->resize(metrics.averageCharWidth() * 60, metrics.lineSpacing() * 9);
}

void WindowMessages::PlaceBox() {
  // Beside the updater window (to its right, else below it), so that the status stays in sight.
  const QRect window = m_window->frameGeometry();
  const QScreen* screen = m_window->screen();
  const QRect room = screen != nullptr ? screen->availableGeometry() : QRect();
  const QSize size = m_box->frameGeometry().size();
  constexpr int kGap = 8;
  QPoint at(window.right() + kGap, window.top());
  // With the window's right edge at 1900 on a screen 1920 wide, the box at 1908 does not fit and
  // goes below instead.
  if (room.isValid() && !room.contains(QRect(at, size))) {
    at = QPoint(window.left(), window.bottom() + kGap);
  }
  if (room.isValid()) {
    // std::max keeps the upper bound at or above the lower one, as std::clamp requires, when the
    // box is wider than the screen.
    at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - size.width())));
    at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() - size.height())));
  }
  m_box->move(at);
}

}  // namespace jx
