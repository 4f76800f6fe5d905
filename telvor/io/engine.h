// The I/O engine: one event loop per shard (an io_context with concurrency hint 1), each run by
// exactly one thread. A session is pinned to the shard chosen by its identifier, so all of its
// events run in order on one thread and need neither a strand nor a lock of their own.
//
// The library's thread accounting is kept as bookkeeping beside the shards: every session start
// asks for the worker count of threads (at most worker count + 2 are counted as running, the
// counter counts the requests), every session stop ends as many, and the engine is active from
// the first start until the counter is back at 0. The threads that really run are the shards,
// started with the first session and ended by shutdown().
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "telvor/io/ids.h"
#include "telvor/io/shard_timers.h"

namespace telvor {

class Engine {
 public:
  // threads: false builds an engine whose shards are run by the caller (tests and fuzzing call
  // poll()); no thread is ever started. shards: 0 takes one per processor.
  explicit Engine(bool threads = true, int requested_workers = 0, unsigned shards = 0);
  ~Engine();

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  std::size_t shard_count() const { return shards_.size(); }
  asio::io_context& shard(std::size_t index) { return shards_[index]->io; }
  // The timer wheel of a shard (used on that shard only).
  ShardTimers& timers(std::size_t index) { return shards_[index]->timers; }
  // The shard a session with |id| lives on for its whole life.
  std::size_t shard_index_of(const DeviceId& id) const;
  asio::io_context& shard_of(const DeviceId& id) { return shard(shard_index_of(id)); }
  // The shard that owns the socket of a port.
  asio::io_context& shard_of_port(std::uint16_t number) { return shard(number % shards_.size()); }

  // Twice the processors plus one; a larger request replaces it; at most 512.
  static int worker_count_for(unsigned processors, int requested);
  int worker_count() const { return workers_; }

  // Thread start of one session: starts the shard threads when none run yet, then counts worker
  // count requests, of which at most worker count + 2 are counted as running threads.
  void thread_start();
  // Session stop: ends as many counted threads as one session started; when the counter reaches
  // 0 the engine becomes inactive (the shards go on running until shutdown()).
  void session_stop();

  // Started-threads counter.
  std::int32_t started_threads() const { return counter_.load(); }
  // Threads the accounting counts as running.
  std::size_t running_threads() const { return static_cast<std::size_t>(counted_running_.load()); }
  // Shard threads alive now.
  std::size_t shard_threads() const;
  // Active from the first thread start until the counter returns to 0.
  bool active() const { return active_.load(); }
  bool threaded() const { return threaded_; }
  // True while shard threads run the handlers (false before the first start, after shutdown
  // and always for an engine without threads).
  bool running() const { return running_.load(); }
  // True on a shard thread of this engine.
  bool on_worker_thread() const;

  // Runs ready handlers of every shard on the calling thread (engines without threads, and the
  // library's teardown after shutdown()).
  std::size_t poll();

  // Stops and joins every shard thread; handlers still queued stay for poll().
  void shutdown();
  // The same, but waits at most |bound| for the workers to leave: returns false when one is still
  // inside a handler (it stays in the table; a later shutdown() joins it).
  bool shutdown_within(std::chrono::milliseconds bound);

 private:
  struct Shard {
    Shard() : io(1), timers(io) {}
    asio::io_context io;
    ShardTimers timers;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    std::thread thread;
    bool ended = false;  // the thread has left its loop (guarded by end_mu_)
  };
  void start_shards_locked();

  std::vector<std::unique_ptr<Shard>> shards_;
  const bool threaded_;
  const int workers_;
  std::atomic<std::int32_t> counter_{0};
  std::atomic<std::int32_t> counted_running_{0};
  std::atomic<bool> active_{false};
  std::atomic<bool> running_{false};
  mutable std::mutex mu_;  // thread_start, session_stop and shutdown
  std::mutex end_mu_;  // Shard::ended; never taken with mu_ by a shard thread
  std::condition_variable end_cv_;
};

}  // namespace telvor
