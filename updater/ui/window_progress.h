// The window's progress bar as programming advances it: each change is painted at once,
// since programming holds the window's thread until it ends.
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
  QProgressBar* m_bar;
};

}  // namespace jx
