#include "telvor/io/engine.h"

#include <algorithm>

namespace telvor {
namespace {

thread_local const Engine* tls_engine = nullptr;

unsigned shards_for(unsigned requested) {
  if (requested > 0) return std::min(requested, 64u);
  const unsigned processors = std::thread::hardware_concurrency();
  return std::clamp(processors, 1u, 64u);
}

}  // namespace

int Engine::worker_count_for(unsigned processors, int requested) {
  int count = 2 * static_cast<int>(processors == 0 ? 1 : processors) + 1;
  if (requested > count) count = requested;
  return std::min(count, 512);
}

Engine::Engine(bool threads, int requested_workers, unsigned shards)
    : threaded_(threads),
      workers_(worker_count_for(std::thread::hardware_concurrency(), requested_workers)) {
  const unsigned n = shards_for(shards);
  for (unsigned i = 0; i < n; ++i) shards_.push_back(std::make_unique<Shard>());
}

Engine::~Engine() { shutdown(); }

std::size_t Engine::shard_index_of(const DeviceId& id) const {
  // Fibonacci hashing, then the top bits scaled to the shard count: every byte of the identifier
  // moves the result, so identifiers that differ in one byte only spread over the shards.
  const std::uint64_t h = id_key(id) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(((h >> 32) * shards_.size()) >> 32);
}

std::size_t Engine::shard_threads() const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& s : shards_)
    if (s->thread.joinable()) ++n;
  return n;
}

bool Engine::on_worker_thread() const { return tls_engine == this; }

std::size_t Engine::poll() {
  std::size_t n = 0;
  for (auto& s : shards_) {
    if (s->io.stopped()) s->io.restart();
    n += s->io.poll();
  }
  return n;
}

void Engine::start_shards_locked() {
  if (running_.load()) return;
  for (auto& s : shards_) {
    if (s->io.stopped()) s->io.restart();
    s->guard.emplace(s->io.get_executor());
    {
      std::lock_guard end_lock(end_mu_);
      s->ended = false;
    }
    s->thread = std::thread([this, shard = s.get()] {
      tls_engine = this;
      shard->io.run();
      tls_engine = nullptr;
      {
        std::lock_guard end_lock(end_mu_);
        shard->ended = true;
      }
      end_cv_.notify_all();
    });
  }
  running_.store(true);
}

void Engine::thread_start() {
  if (!threaded_) return;
  std::lock_guard lock(mu_);
  start_shards_locked();
  active_.store(true);
  for (int round = 0; round < workers_; ++round) {
    if (counter_.load() < workers_ + 2) counted_running_.fetch_add(1);
    counter_.fetch_add(1);
  }
}

void Engine::session_stop() {
  if (!threaded_) return;
  std::lock_guard lock(mu_);
  if (!active_.load()) return;
  for (int round = 0; round < workers_; ++round) {
    const std::int32_t count = counter_.load();
    if (count < 1) break;
    if (count > workers_ + 2) {  // a start request that started no thread
      counter_.fetch_sub(1);
      continue;
    }
    counted_running_.fetch_sub(1);
    counter_.fetch_sub(1);
  }
  if (counter_.load() <= 0) {
    counter_.store(0);
    counted_running_.store(0);
    active_.store(false);
  }
}

bool Engine::shutdown_within(std::chrono::milliseconds bound) {
  std::lock_guard lock(mu_);
  running_.store(false);
  for (auto& s : shards_) {
    s->guard.reset();
    s->io.stop();
  }
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool all_left = true;
  for (auto& s : shards_) {
    if (!s->thread.joinable()) continue;
    // A host that closes the library from one of its callbacks runs on a shard thread.
    if (s->thread.get_id() == std::this_thread::get_id()) {
      s->thread.detach();
      continue;
    }
    std::unique_lock end_lock(end_mu_);
    if (!end_cv_.wait_until(end_lock, deadline, [&] { return s->ended; })) {
      all_left = false;  // still inside a handler: it stays in the table for shutdown()
      continue;
    }
    end_lock.unlock();
    s->thread.join();
  }
  counter_.store(0);
  counted_running_.store(0);
  active_.store(false);
  return all_left;
}

void Engine::shutdown() {
  std::lock_guard lock(mu_);
  running_.store(false);
  for (auto& s : shards_) {
    s->guard.reset();
    s->io.stop();
  }
  for (auto& s : shards_) {
    if (!s->thread.joinable()) continue;
    // A host that shuts the library down from one of its callbacks runs on a shard thread.
    if (s->thread.get_id() == std::this_thread::get_id())
      s->thread.detach();
    else
      s->thread.join();
  }
  counter_.store(0);
  counted_running_.store(0);
  active_.store(false);
}

}  // namespace telvor
