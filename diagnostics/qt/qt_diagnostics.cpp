#include "qt_diagnostics.h"

#include <QLoggingCategory>
#include <QString>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace jx::diag {

namespace {

std::mutex g_categoriesLock;
// By name; a QLoggingCategory keeps the pointer to its name, which the key holds.
std::map<std::string, std::unique_ptr<QLoggingCategory>> g_categories;

const QLoggingCategory& CategoryOf(const char* name) {
  std::lock_guard<std::mutex> guard(g_categoriesLock);
  auto found = g_categories.find(name);
  if (found == g_categories.end()) {
    found = g_categories.emplace(name, nullptr).first;
    // Info and above by default: the debug lines are off until the rules turn them on.
    found->second = std::make_unique<QLoggingCategory>(found->first.c_str(), QtInfoMsg);
  }
  return *found->second;
}

int IsEnabled(const char* category) {
  return CategoryOf(category).isDebugEnabled() ? 1 : 0;
}

void WriteLine(const char* category, const char* text) {
  qCDebug(CategoryOf(category)).noquote() << QString::fromUtf8(text);
}

}  // namespace

Sink InstallQtDiagnostics() {
  const Sink sink{&IsEnabled, &WriteLine};
  SetSink(sink);
  return sink;
}

}  // namespace jx::diag
