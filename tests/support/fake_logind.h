// logind's Manager object, reduced to Inhibit and a Ping that tells a test that every answer
// before it has gone out. Served from a thread of its own, since the caller blocks. A lock it
// hands out is the write end of a pipe: the lock is held for exactly as long as some process
// keeps a copy of that end open, which the read end tells (end of file once the last closes).
#pragma once

#include <QDBusVirtualObject>
#include <QStringList>

#include <mutex>
#include <ostream>
#include <vector>

namespace jxtest {

// What the stand-in answers to Inhibit: a lock, an error, a reply of the wrong type, or
// (Nobody) nothing, as its service name is never taken.
enum class LogindAnswer { Descriptor, Refusal, Text, Nobody };

const char* Name(LogindAnswer answer);
void PrintTo(LogindAnswer answer, std::ostream* out);

class FakeLogind : public QDBusVirtualObject {
 public:
  // `lockFd`: the write end handed out for every lock (the test keeps the read end); -1: a
  // pipe of the stand-in's own for each lock, whose read end it keeps for LocksHeld.
  explicit FakeLogind(LogindAnswer answer, int lockFd = -1);
  ~FakeLogind() override;

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

  // The arguments of every Inhibit call, in order.
  std::vector<QStringList> Calls() const;
  // Of the locks on pipes of its own, those that some process still holds.
  int LocksHeld() const;

 private:
  const LogindAnswer m_answer;
  const int m_lockFd;
  mutable std::mutex m_mutex;
  std::vector<QStringList> m_calls;
  std::vector<int> m_readEnds;
};

}  // namespace jxtest
