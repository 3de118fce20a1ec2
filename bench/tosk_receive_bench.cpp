// The receive path on a real stream: VideoFragment datagrams of 1200 and 2035
// bytes, clean or with 5 % loss and reordering, through peek, the reassembler
// and frame sorting. Beside it, the same datagrams through the reassembler's
// plain dense-slot form (one buffer per announced slot).
//
//   tosk_receive_bench [google benchmark flags]

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <random>
#include <unordered_map>

#include "sim/tosk_controller_stream.hpp"
#include "tosk/frame.hpp"
#include "tosk/message.hpp"
#include "tosk/reassemble.hpp"

// ---- allocation counting ----------------------------------------------------
// Our own new and delete pair malloc with free; g++ cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<std::uint64_t> g_allocations{0};
// Replaces the global operator new for the whole program; the default new[] calls it too, so
// arrays are counted. malloc(0) may return null, which would look like a failure here, hence at
// least one byte. Relaxed order is enough for a bare count.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Both forms are needed, since the compiler may call the sized one, and each has to match malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using qvl::tosk::Bytes;

// Filled by main before the benchmarks run; datagrams() cuts its input from it.
std::vector<Bytes> g_messages;

// Seeded the same on each call, so benchmarks with equal arguments get identical losses and swaps
// and can be compared.
std::vector<Bytes> datagrams(std::size_t fragment_size, double loss, double reorder) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<Bytes> out;
  std::uint32_t id = 0;
  for (const auto& m : g_messages) {
    // Rounded up: 3000 bytes at 1200 make three fragments of 1200, 1200 and 600.
    const auto count = static_cast<std::uint16_t>((m.size() + fragment_size - 1) / fragment_size);
    for (std::uint16_t i = 0; i < count; ++i) {
      const std::size_t b = std::size_t{i} * fragment_size;
      const std::size_t e = std::min(m.size(), b + fragment_size);
      if (u(rng) < loss) continue;
      out.push_back(qvl::tosk::encode_tosk_message(qvl::tosk::VideoFragment{
          id, i, count, Bytes(m.begin() + static_cast<std::ptrdiff_t>(b), m.begin() + static_cast<std::ptrdiff_t>(e))}));
    }
    // The id advances even if all of a message's fragments were dropped, so the receiver sees a
    // gap.
    ++id;
  }
  // A swapped datagram lands at i + 1 and may be swapped again in the next step, so one can fall
  // back several places while those it passes move up by one.
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    if (u(rng) < reorder) std::swap(out[i], out[i + 1]);
  }
  return out;
}

// The reassembler as first described: a dense list of optional buffers per
// pending message, a hash map, linear purges.
class DenseReassembler {
 public:
  // Takes one fragment and returns the messages that are now deliverable in id order, often none.
  std::vector<Bytes> insert(std::uint32_t id, std::uint16_t index, std::uint16_t count, qvl::tosk::ByteView data) {
    // This also turns away a count of 0.
    if (index >= count) return {};
    // Ids below next_ were delivered or given up, so late fragments of them must not open a new
    // pending entry.
    if (next_ && id < *next_) return {};
    if (count == 1) {
      completed_[id] = Bytes(data.begin(), data.end());
    } else {
      auto& p = pending_[id];
      // A new entry has no slots and is sized here. A fragment announcing another count for the
      // same id starts the message afresh.
      if (p.slots.size() != count) {
        p.slots.assign(count, std::nullopt);
        p.received = 0;
      }
      // Duplicates are ignored, so received counts distinct slots and reaching count means that
      // each slot is filled.
      if (!p.slots[index]) {
        p.slots[index] = Bytes(data.begin(), data.end());
        ++p.received;
      }
      if (p.received == count) {
        Bytes all;
        for (auto& s : p.slots) all.insert(all.end(), s->begin(), s->end());
        // p refers into the map and dangles after this, so the bytes are joined first.
        pending_.erase(id);
        completed_[id] = std::move(all);
      }
    }
    while (pending_.size() > 256) {
      auto smallest = pending_.begin();
      for (auto it = pending_.begin(); it != pending_.end(); ++it)
        if (it->first < smallest->first) smallest = it;
      pending_.erase(smallest);
    }
    return drain();
  }
  // Moves next_ to the lowest complete message. With next_ at 5 and 7, 8 and 10 complete, it
  // returns 7 and 8 and leaves next_ at 9, which is a gap again.
  std::vector<Bytes> skip_gap() {
    if (!next_ || completed_.empty() || completed_.contains(*next_)) return {};
    next_ = completed_.begin()->first;
    return drain();
  }
  bool has_gap() const { return next_ && !completed_.empty() && !completed_.contains(*next_); }

 private:
  std::vector<Bytes> drain() {
    std::vector<Bytes> out;
    // The first complete message sets the starting point, whatever its id.
    if (!next_) {
      if (completed_.empty()) return out;
      next_ = completed_.begin()->first;
    }
    // With 31 complete messages held up behind a gap, the gap is given up without waiting for
    // skip_gap().
    if (!completed_.contains(*next_) && completed_.size() > 30) next_ = completed_.begin()->first;
    while (completed_.contains(*next_)) {
      out.push_back(std::move(completed_[*next_]));
      completed_.erase((*next_)++);
    }
    // insert() refuses ids below next_, so these entries could never be completed.
    std::erase_if(pending_, [&](auto& kv) { return kv.first < *next_; });
    return out;
  }

  struct P {
    // The size doubles as the announced count, and the optional tells a missing fragment from an
    // empty one.
    std::vector<std::optional<Bytes>> slots;
    std::uint16_t received = 0;
  };
  std::optional<std::uint32_t> next_;
  std::unordered_map<std::uint32_t, P> pending_;
  std::map<std::uint32_t, Bytes> completed_;
};

// R needs insert(), has_gap() and skip_gap(). The input is built once, outside the timed loop.
template <class R>
void run(benchmark::State& state, bool sort_frames) {
  const auto fragment_size = static_cast<std::size_t>(state.range(0));
  const double loss = static_cast<double>(state.range(1)) / 100.0;
  const auto input = datagrams(fragment_size, loss, loss);
  std::uint64_t fragments = 0, allocations = 0, frames = 0;
  for (auto _ : state) {
    // A fresh reassembler for each pass: the ids repeat, and one that had already delivered them
    // would refuse them as old.
    R r;
    qvl::tosk::FrameSorter sorter;
    const auto before = g_allocations.load(std::memory_order_relaxed);
    auto take = [&](std::vector<Bytes> out) {
      for (auto& m : out) {
        if (sort_frames) {
          auto s = sorter.sort(std::move(m));
          frames += s.frame.has_value();
          benchmark::DoNotOptimize(s);
        } else {
          benchmark::DoNotOptimize(m);
        }
      }
    };
    std::size_t n = 0;
    for (const auto& d : input) {
      // Used without a check because datagrams() encodes nothing but VideoFragment messages.
      auto f = qvl::tosk::peek_video_fragment(d);
      take(r.insert(f->id, f->index, f->count, f->data));
      // Without repairs the loop gives up on a gap after a while; about one
      // 30 ms tick's worth of fragments at 8 Mbit/s.
      if (++n % 32 == 0 && r.has_gap()) take(r.skip_gap());
    }
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    fragments += input.size();
  }
  state.counters["fragments/s"] = benchmark::Counter(static_cast<double>(fragments), benchmark::Counter::kIsRate);
  state.counters["allocs/fragment"] = static_cast<double>(allocations) / static_cast<double>(fragments);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(fragments) * static_cast<double>(fragment_size) / 1e6,
                                              benchmark::Counter::kIsRate);
  if (sort_frames) state.counters["frames/iter"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}

// Only this one sorts frames. The other two differ in nothing but the reassembler type, so their
// figures compare directly.
void BM_ReceivePath(benchmark::State& state) { run<qvl::tosk::Reassembler>(state, true); }
void BM_Reassembler(benchmark::State& state) { run<qvl::tosk::Reassembler>(state, false); }
void BM_DenseBaseline(benchmark::State& state) { run<DenseReassembler>(state, false); }

// {fragment payload bytes, loss and reorder percent}
void cases(benchmark::internal::Benchmark* b) {
  // Args fill range(0) and range(1) in run(), giving four cases for each benchmark.
  for (int size : {1200, 2035})
    for (int loss : {0, 5}) b->Args({size, loss});
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ReceivePath)->Apply(cases);
BENCHMARK(BM_Reassembler)->Apply(cases);
BENCHMARK(BM_DenseBaseline)->Apply(cases);

}  // namespace

int main(int argc, char** argv) {
  qvl::sim::H264Options o;  // 1080 x 1920, 30 fps
  o.seconds = 4;
  o.bitrate_kbps = 8000;
  std::string error;
  auto messages = qvl::sim::make_h264_messages(o, error);
  if (!messages) {
    std::fprintf(stderr, "no stream: %s\n", error.c_str());
    return 1;
  }
  // Has to happen before RunSpecifiedBenchmarks, as datagrams() would otherwise cut an empty list.
  g_messages = std::move(*messages);
  std::printf("stream: %zu messages, 1080x1920, 30 fps, 4 s, 8 Mbit/s\n", g_messages.size());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
