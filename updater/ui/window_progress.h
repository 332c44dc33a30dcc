// The window's progress bar as programming advances it. Programming holds the window's
// thread between pages; after each change the window's pending paint and expose events are
// taken, so that the bar moves page by page and the window repaints when it is uncovered.
// User input waits until programming ends, and so do device events (the window queues them
// while a handler runs).
#pragma once

#include <QProgressBar>

#include "progress_indicator.h"

namespace jx {

class WindowProgress : public ProgressIndicator {
 public:
  explicit WindowProgress(QProgressBar* bar) : m_bar(bar) {}
  void SetRange(int minimum, int maximum) override;
  void SetPosition(int position) override;
  void Step() override;
  void SetVisible(bool visible) override;

 private:
  void PaintPending();

  QProgressBar* m_bar;
};

}  // namespace jx
