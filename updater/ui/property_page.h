// A page of the updater's sheet that can leave the sheet and come back. The page object lives
// as long as the sheet and keeps its data; its window exists only while the page is in the
// sheet, and is built afresh each time the page is added, so what was typed in it is lost.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <memory>
#include <span>

#include "control_template.h"

namespace jx {

// The size of each service page, in dialog units of the page font.
inline constexpr QSize kServicePageSize{210, 154};

class PropertyPage : public QObject {
  Q_OBJECT

 public:
  // `templateId`: the page's template (the window's object name); `caption`: its tab text;
  // `controls`: its template, in dialog units of the page font; `size`: the page's size in
  // those units.
  PropertyPage(int templateId, QString caption, std::span<const jxui::ControlTemplate> controls,
               QSize size);
  ~PropertyPage() override;

  // Builds the page's window (a child of `parent`) and initialises it. A window that exists
  // already is destroyed first.
  QWidget* CreateWindow(QWidget* parent);
  // Takes the window away: hidden at once and deleted once the event that led here has been
  // handled (it may be one of the window's own controls that is handling a key).
  void DestroyWindow();
  // The window while it exists, else null.
  QWidget* Window() const { return m_window.data(); }
  const QString& Caption() const { return m_caption; }
  int TemplateId() const { return m_templateId; }

  // The control `id` of the window, or null when there is no window.
  QWidget* Control(int id) const;
  template <typename T>
  T* As(int id) const {
    return qobject_cast<T*>(Control(id));
  }

  // The font of the service and level pages: the desktop's dialog font.
  static QFont PageFont();

 protected:
  // Runs each time a window has been built, with its controls made.
  virtual void OnInitPage() {}

 private:
  int m_templateId;
  QString m_caption;
  std::span<const jxui::ControlTemplate> m_template;
  QSize m_size;
  QPointer<QWidget> m_window;
  std::unique_ptr<jxui::TemplateControls> m_controls;
};

}  // namespace jx
