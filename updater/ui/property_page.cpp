#include "property_page.h"

#include <QApplication>

namespace jx {

namespace {

// A page's window keeps the size of its template; the sheet sizes itself from it.
class PageWindow : public QWidget {
 public:
  explicit PageWindow(QWidget* parent) : QWidget(parent) {}
  QSize sizeHint() const override { return minimumSize(); }
};

}  // namespace

PropertyPage::PropertyPage(int templateId, QString caption,
                           std::span<const jxui::ControlTemplate> controls, QSize size)
    : m_templateId(templateId), m_caption(std::move(caption)), m_template(controls), m_size(size) {}

PropertyPage::~PropertyPage() {
  // A window still standing goes with its page: its controls call into the page.
  delete m_window.data();
}

QFont PropertyPage::PageFont() {
  return QApplication::font();
}

QWidget* PropertyPage::CreateWindow(QWidget* parent) {
  DestroyWindow();
  auto* window = new PageWindow(parent);
  m_window = window;
  window->setObjectName(QString::number(m_templateId));
  window->setAccessibleName(m_caption);
  const QFont font = PageFont();
  window->setFont(font);
  const jxui::DialogUnits units(font);
  m_controls = std::make_unique<jxui::TemplateControls>(window, m_template, units, QPoint(0, 0));
  window->setMinimumSize(units.ToPixels(m_size));
  OnInitPage();
  return window;
}

void PropertyPage::DestroyWindow() {
  m_controls.reset();
  if (QWidget* window = m_window.data()) {
    m_window.clear();
    window->hide();
    // Nothing the old controls send reaches the page any more.
    window->disconnect();
    for (QObject* child : window->findChildren<QObject*>()) {
      child->disconnect(this);
    }
    window->deleteLater();
  }
}

QWidget* PropertyPage::Control(int id) const {
  return m_controls != nullptr && m_window != nullptr ? m_controls->Control(id) : nullptr;
}

}  // namespace jx
