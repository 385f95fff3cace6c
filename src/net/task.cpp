#include "net/task.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace net::detail {

// The worker threads and their count stay with the process rather than with
// an engine, for three reasons:
// - a worker is made from its work alone (`Task<T>(p)`, `Task(action)`), by
//   owners that hold no engine (the relay client's sends and receives, the
//   relay's connection loops); an engine's pool would have to be threaded
//   through every one of them and the workers' documented constructors;
// - a child made by fork has none of the parent's threads, and the handler
//   that starts it afresh is itself process-wide: per-engine pools would need
//   a process-wide list of them to be reached from it;
// - the threads are the process's, not the game's: no engine can tell whose
//   idle thread runs its work (each work still gets a thread of its own), and
//   the count is what a shutdown waits on, every engine's workers together,
//   including those still ending after their engine has gone.
// Nothing in either is a setting or a game state: tests never reset them.
std::atomic<int>& workerCount() {
  // process-wide: how many worker threads run, across engines (see above; workers may end at exit)
  static auto* count = new std::atomic<int>(0);  // never destroyed: workers may end at exit
  return *count;
}

namespace {

// Worker threads are kept a while once their work is done: a relay client
// starts a send and a receive worker every frame, and making a thread costs
// far more than handing work to one that waits. Every work still gets a
// thread of its own: it goes to a waiting thread only when one is free for
// it, else to a new one.
struct Threads {
  std::mutex m;
  std::condition_variable ready;
  std::deque<std::function<void()>> works;
  std::size_t waiting = 0;  // threads waiting for work
};

// process-wide: the worker threads' registry (see workerCount for why)
std::atomic<Threads*> current{nullptr};

Threads& threads() {
  // process-wide: the worker threads' registry, as above
  static Threads* first = [] {
    auto* t = new Threads;  // never destroyed: threads may still wait at exit
    current.store(t);
    // A child made by fork has none of the waiting threads: it starts afresh.
    ::pthread_atfork(nullptr, nullptr, [] { current.store(new Threads); });
    return t;
  }();
  (void)first;
  return *current.load();
}

constexpr auto kKeepIdle = std::chrono::seconds(10);

void serve(Threads* t, std::function<void()> work) {
  for (;;) {
    work();
    work = nullptr;
    std::unique_lock lock(t->m);
    ++t->waiting;
    const bool got = t->ready.wait_for(lock, kKeepIdle, [t] { return !t->works.empty(); });
    --t->waiting;
    if (!got) return;
    work = std::move(t->works.front());
    t->works.pop_front();
  }
}

}  // namespace

void runOnOwnThread(std::function<void()> work) {
  auto& t = threads();
  {
    std::lock_guard lock(t.m);
    if (t.waiting > t.works.size()) {
      t.works.push_back(std::move(work));
      t.ready.notify_one();
      return;
    }
  }
  std::thread(serve, &t, std::move(work)).detach();
}

}  // namespace net::detail
