// One thread that runs tasks after their delays, in order: the thread an emulated USB bus runs
// its amplifiers on, as the bus server's thread does on the device bus.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace jxsim {

class TaskLoop {
 public:
  TaskLoop();
  // Stops the thread; tasks not run yet are dropped.
  ~TaskLoop();
  TaskLoop(const TaskLoop&) = delete;
  TaskLoop& operator=(const TaskLoop&) = delete;

  // Runs `task` after `delay`; tasks due at the same time run in the order posted. Any thread.
  void Post(std::chrono::microseconds delay, std::function<void()> task);
  bool OnLoopThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

 private:
  using Clock = std::chrono::steady_clock;
  void Run();

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::multimap<std::pair<Clock::time_point, uint64_t>, std::function<void()>> m_tasks;
  uint64_t m_sequence = 0;
  bool m_stopping = false;
  std::thread m_thread;
};

}  // namespace jxsim
