/*
 * RunFlash polls the bus, starts one Worker thread per wanted link it has not yet handled, and
 * collects each finished worker's outcome into the summary. Each pass lists the attached
 * amplifiers, reaps finished workers, forgets links that are neither busy nor attached, then
 * starts workers for new ones. The loop ends on the stop request or at the watch deadline.
 * Remaining workers are then joined, and links asked for by name that got no outcome are marked
 * Missing. All workers share one UpdateContext by reference, and the listener is reached through
 * it under a single mutex.
 */
#include "parallel_updater.h"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include "amplifier_scan.h"

namespace jx::update {

using namespace jx::amplifier;

namespace {

using Clock = std::chrono::steady_clock;

// How often the bus is looked at for amplifiers plugged in while watching.
constexpr std::chrono::milliseconds kWatchPoll{200};

// `done` is stored only after `outcome` is written, so a reaper that sees it true may read
// `outcome`; Failed stands until then.
struct Worker {
  std::string link;
  std::thread thread;
  std::atomic<bool> done{false};
  Outcome outcome = Outcome::Failed;
};

}  // namespace

int FlashSummary::Count(Outcome outcome) const {
  return static_cast<int>(std::count_if(outcomes.begin(), outcomes.end(), [&](const auto& entry) {
    return entry.second == outcome;
  }));
}

// Outcomes other than Failed, Missing and Refused, such as being up to date already, do not count
// against the run.
bool FlashSummary::AllUpToDate() const {
  return Count(Outcome::Failed) == 0 && Count(Outcome::Missing) == 0 &&
         Count(Outcome::Refused) == 0;
}

FlashSummary RunFlash(const BridgeApi& api, const FlashRequest& request, UpdateListener& listener) {
  // Passed both to ListAmplifiers below and, through the context, to every worker, so all listings
  // of the bus go through one mutex.
  std::mutex listingLock;
  std::mutex listenerLock;
  UpdateContext context;
  context.api = api;
  context.listingLock = &listingLock;
  context.image = request.image;
  context.force = request.force;
  context.allowOlder = request.allowOlder;
  context.returnWait = request.returnWait;
  context.leaveWait = request.leaveWait;
  // Both callbacks hold references to locals; this is sound because every worker is joined before
  // RunFlash returns.
  context.event = [&](const UpdateEvent& event) {
    std::lock_guard<std::mutex> guard(listenerLock);
    listener.OnEvent(event);
  };
  context.attempt = [&](const AttemptRecord& record) {
    std::lock_guard<std::mutex> guard(listenerLock);
    listener.OnAttempt(record);
  };

  FlashSummary summary;
  // emplace_back and erase leave the other elements where they are, so the `&worker` a running
  // thread holds stays valid.
  std::list<Worker> workers;      // a list: each worker's thread refers to its own element
  std::set<std::string> handled;  // links being updated, or done and still attached
  // With a watch of 0 the deadline is already reached after the first pass: one listing, its
  // workers started, then the loop ends.
  const auto deadline = Clock::now() + request.watch;
  const auto stopped = [&] { return request.stop && request.stop(); };
  const auto wanted = [&](const std::string& link) {
    return request.links.empty() ||
           std::find(request.links.begin(), request.links.end(), link) != request.links.end();
  };
  // Joins only workers that report done, so it never blocks; a link updated again after replugging
  // overwrites its earlier outcome.
  const auto reap = [&] {
    for (auto worker = workers.begin(); worker != workers.end();) {
      if (!worker->done.load()) {
        ++worker;
        continue;
      }
      worker->thread.join();
      summary.outcomes[worker->link] = worker->outcome;
      worker = workers.erase(worker);
    }
  };

  while (true) {
    const std::vector<ListedAmplifier> listed = ListAmplifiers(api, listingLock);
    // Reaping before pruning `handled` means a worker that has just finished no longer counts as
    // busy there.
    reap();
    // One updated and then unplugged is updated again when it is plugged in again.
    for (auto link = handled.begin(); link != handled.end();) {
      const bool busy = std::any_of(workers.begin(), workers.end(),
                                    [&](const Worker& worker) { return worker.link == *link; });
      const bool attached = std::any_of(listed.begin(), listed.end(),
                                        [&](const ListedAmplifier& a) { return a.link == *link; });
      // set::erase returns the next element, so the walk goes on in either case.
      link = busy || attached ? std::next(link) : handled.erase(link);
    }
    for (const ListedAmplifier& amplifier : listed) {
      if (!wanted(amplifier.link) || handled.count(amplifier.link) != 0)
        continue;
      // Marked before the worker starts, so the next pass does not start a second worker for the
      // same link.
      handled.insert(amplifier.link);
      Worker& worker = workers.emplace_back();
      worker.link = amplifier.link;
      worker.thread = std::thread([&context, &worker] {
        worker.outcome = UpdateAmplifier(context, worker.link);
        worker.done.store(true);
      });
    }
    // Checked only after this pass has started its workers, so a stop that is already set still
    // leaves the first listing's amplifiers updated.
    if (stopped() || Clock::now() >= deadline)
      break;
    // Never sleeps past the deadline: a 500 ms watch sleeps about 200, 200, then 100 ms.
    std::this_thread::sleep_for(std::min<Clock::duration>(kWatchPoll, deadline - Clock::now()));
  }

  // Waits for updates still under way, which a stop request does not cut short.
  for (Worker& worker : workers) {
    worker.thread.join();
    summary.outcomes[worker.link] = worker.outcome;
  }
  // Only links named in the request can be Missing; when every attached amplifier is wanted, there
  // are none.
  for (const std::string& link : request.links) {
    if (summary.outcomes.count(link) == 0) {
      summary.outcomes[link] = Outcome::Missing;
      UpdateEvent event;
      event.link = link;
      event.phase = Phase::Failed;
      event.message = "The amplifier is not attached.";
      // Called without listenerLock, because no worker thread is left by now.
      listener.OnEvent(event);
    }
  }
  return summary;
}

}  // namespace jx::update
