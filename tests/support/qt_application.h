// The Qt application object that a test program needs, made once for the whole process.
#pragma once

#include <QCoreApplication>

namespace jxtest {

// `Application`: QCoreApplication, or QApplication for tests with widgets.
template <class Application>
void EnsureApplication() {
  if (QCoreApplication::instance() == nullptr) {
    static int argc = 1;
    static char name[] = "jx740-tests";
    static char* argv[] = {name, nullptr};
    new Application(argc, argv);
  }
}

}  // namespace jxtest
