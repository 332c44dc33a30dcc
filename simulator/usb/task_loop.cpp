/*
 * Runs posted callbacks on one worker thread in due-time order, keyed by (due time, post sequence)
 * so equal due times keep their posting order. Post and the destructor change the map and the stop
 * flag under m_mutex and wake the worker; Run sleeps until the earliest due time or a change, and
 * runs each task with the lock released.
 */
#include "task_loop.h"

namespace jxsim {

// The thread starts in the initializer list; m_thread is the last member, so the mutex, map and
// flags already exist when Run begins.
TaskLoop::TaskLoop() : m_thread([this] { Run(); }) {}

TaskLoop::~TaskLoop() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  m_thread.join();
}

void TaskLoop::Post(std::chrono::microseconds delay, std::function<void()> task) {
  {
    std::lock_guard lock(m_mutex);
    m_tasks.emplace(std::make_pair(Clock::now() + delay, m_sequence++), std::move(task));
  }
  m_changed.notify_all();
}

void TaskLoop::Run() {
  std::unique_lock lock(m_mutex);
  while (!m_stopping) {
    if (m_tasks.empty()) {
      m_changed.wait(lock);
      continue;
    }
    const auto due = m_tasks.begin()->first.first;
    if (Clock::now() < due) {
      // Waking early, for a new earlier task or for stop, just loops and re-checks.
      m_changed.wait_until(lock, due);
      continue;
    }
    std::function<void()> task = std::move(m_tasks.begin()->second);
    m_tasks.erase(m_tasks.begin());
    // Unlocked so a task can Post to this same loop without deadlock.
    lock.unlock();
    task();
    lock.lock();
  }
  // Dropped with the lock released: a task may hold what posts to this loop.
  auto left = std::move(m_tasks);
  lock.unlock();
}

}  // namespace jxsim
