// The wait cursor over the whole program while the window's thread is blocked (a scan, a
// connection): shown for the life of the object.
#pragma once

#include <QApplication>

namespace jxui {

class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace jxui
