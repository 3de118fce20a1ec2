#include "tosk/reassemble.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unordered_map>

namespace qvl::tosk {
namespace {

// Fragment bytes that name their message and index, so a joined message shows
// which fragments went into it and in what order.
Bytes frag(std::uint32_t id, std::uint16_t index) {
  return {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(index)};
}
Bytes whole(std::uint32_t id, std::uint16_t count) {
  Bytes out;
  for (std::uint16_t i = 0; i < count; ++i) {
    auto f = frag(id, i);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

struct Step {
  enum Op { Ins, Skip } op = Ins;
  std::uint32_t id = 0;
  std::uint16_t index = 0;
  std::uint16_t count = 1;
  // Messages expected back, as (id, count).
  std::vector<std::pair<std::uint32_t, std::uint16_t>> out;
};
Step ins(std::uint32_t id, std::uint16_t index, std::uint16_t count,
         std::vector<std::pair<std::uint32_t, std::uint16_t>> out = {}) {
  return {Step::Ins, id, index, count, std::move(out)};
}
Step whole_msg(std::uint32_t id, std::vector<std::pair<std::uint32_t, std::uint16_t>> out = {}) {
  return ins(id, 0, 1, std::move(out));
}
Step skip(std::vector<std::pair<std::uint32_t, std::uint16_t>> out) { return {Step::Skip, 0, 0, 0, std::move(out)}; }
std::vector<std::pair<std::uint32_t, std::uint16_t>> singles(std::uint32_t from, std::uint32_t to) {
  std::vector<std::pair<std::uint32_t, std::uint16_t>> v;
  for (auto id = from; id <= to; ++id) v.push_back({id, 1});
  return v;
}
std::vector<Step> whole_range(std::uint32_t from, std::uint32_t to) {
  std::vector<Step> v;
  for (auto id = from; id <= to; ++id) v.push_back(whole_msg(id));
  return v;
}
std::vector<Step> join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> v;
  for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

struct Expect {
  std::optional<std::uint32_t> next_expected;
  std::optional<std::uint32_t> max_seen;
  std::uint64_t skipped = 0;
  bool has_gap = false;
  std::size_t pending = 0;
  std::size_t completed = 0;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  Expect expect;
};

TEST(Reassembler, CasesTable) {
  const Case cases[] = {
      {"a single fragment at next_expected comes back at once",
       {whole_msg(10, {{10, 1}}), whole_msg(11, {{11, 1}})},
       {11 + 1, 11, 0, false, 0, 0}},
      {"the first message fixes next_expected; older fragments are refused",
       {whole_msg(10, {{10, 1}}), whole_msg(12), whole_msg(9)},
       {11, 12, 0, true, 0, 1}},
      {"a duplicate is ignored and the message joins in index order",
       {ins(3, 2, 3), ins(3, 0, 3), ins(3, 0, 3), ins(3, 1, 3, {{3, 3}})},
       {4, 3, 0, false, 0, 0}},
      {"an index not below the count is ignored and does not raise max_seen",
       {ins(5, 3, 3), ins(6, 0, 0)},
       {std::nullopt, std::nullopt, 0, false, 0, 0}},
      {"a change of count restarts the message",
       {ins(7, 0, 3), ins(7, 1, 3), ins(7, 3, 4), ins(7, 0, 4), ins(7, 1, 4), ins(7, 2, 4, {{7, 4}})},
       {8, 7, 0, false, 0, 0}},
      {"30 waiting messages do not jump the gap, the 31st does",
       join({{whole_msg(4, {{4, 1}})}, whole_range(6, 35), {whole_msg(36, singles(6, 36))}}),
       {37, 36, 1, false, 0, 0}},
      {"one jump per call: a second gap waits for the next call",
       join({{whole_msg(4, {{4, 1}}), whole_msg(10), whole_msg(11)},
             whole_range(13, 40),
             {whole_msg(41, {{10, 1}, {11, 1}}), whole_msg(42), whole_msg(43, singles(13, 43))}}),
       {44, 43, 5 + 1, false, 0, 0}},
      {"skip_gap gives up the ids before the oldest completed message",
       {whole_msg(5, {{5, 1}}), whole_msg(8), whole_msg(9), ins(7, 0, 2), skip({{8, 1}, {9, 1}})},
       {10, 9, 2, false, 0, 0}},
      {"skip_gap without a gap does nothing",
       {whole_msg(5, {{5, 1}}), ins(7, 0, 2), skip({})},
       {6, 7, 0, false, 1, 0}},
      {"a fragment of a waiting completed id opens a pending entry that goes when passed",
       {whole_msg(5, {{5, 1}}), whole_msg(8), ins(8, 0, 2), skip({{8, 1}})},
       {9, 8, 2, false, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reassembler r;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      auto got = s.op == Step::Ins ? r.insert(s.id, s.index, s.count, frag(s.id, s.index)) : r.skip_gap();
      std::vector<Bytes> want;
      for (auto [id, count] : s.out) want.push_back(count == 1 ? frag(id, 0) : whole(id, count));
      EXPECT_EQ(got, want) << "step " << i;
    }
    EXPECT_EQ(r.next_expected(), c.expect.next_expected);
    EXPECT_EQ(r.max_seen(), c.expect.max_seen);
    EXPECT_EQ(r.skipped(), c.expect.skipped);
    EXPECT_EQ(r.has_gap(), c.expect.has_gap);
    EXPECT_EQ(r.pending_count(), c.expect.pending);
    EXPECT_EQ(r.completed_count(), c.expect.completed);
  }
}

TEST(Reassembler, DuplicateKeepsTheReceivedCount) {
  Reassembler r;
  r.insert(3, 0, 3, frag(3, 0));
  r.insert(3, 2, 3, frag(3, 2));
  r.insert(3, 0, 3, Bytes{0xEE});  // a different duplicate: the first copy stays
  EXPECT_EQ(r.received(3), 2);
  EXPECT_EQ(r.insert(3, 1, 3, frag(3, 1)), std::vector<Bytes>{whole(3, 3)});
}

TEST(Reassembler, KeepsAtMost256PendingDroppingTheSmallestId) {
  Reassembler r;
  for (std::uint32_t id = 1; id <= 257; ++id) r.insert(id, 0, 2, frag(id, 0));
  EXPECT_EQ(r.pending_count(), 256u);
  EXPECT_FALSE(r.received(1).has_value());
  EXPECT_EQ(r.received(2), 1);
  EXPECT_EQ(r.received(257), 1);
}

TEST(Reassembler, MissingListsHolesBelowMaxSeen) {
  Reassembler r;
  EXPECT_TRUE(r.missing().empty());  // nothing accepted yet
  r.insert(99, 0, 1, frag(99, 0));   // next_expected 100
  r.insert(101, 0, 1, frag(101, 0));
  r.insert(102, 0, 4, frag(102, 0));
  r.insert(102, 2, 4, frag(102, 2));
  r.insert(104, 0, 2, frag(104, 0));
  const std::vector<MissingEntry> want = {{100, {}}, {102, {1, 3}}, {103, {}}};
  EXPECT_EQ(r.missing(), want);
  // max_seen's own holes are asked for apart, once nothing more comes.
  EXPECT_EQ(r.missing_last(), (MissingEntry{104, {1}}));
  r.insert(104, 1, 2, frag(104, 1));
  EXPECT_EQ(r.missing_last(), std::nullopt);
}

// Counts that fill several bitmap words, the last one in part: every slot
// not received is listed once, in order, and none past the count.
TEST(Reassembler, MissingListsEverySlotOfLargeCounts) {
  for (std::uint16_t count : {std::uint16_t{64}, std::uint16_t{130}, std::uint16_t{65535}}) {
    SCOPED_TRACE(count);
    Reassembler r;
    r.insert(0, 0, 1, frag(0, 0));
    const std::vector<std::uint16_t> arrived = {0, 63, static_cast<std::uint16_t>(count - 1)};
    for (auto i : arrived) r.insert(1, i, count, frag(1, i));
    r.insert(2, 0, 1, frag(2, 0));
    std::vector<std::uint16_t> want;
    for (std::uint32_t i = 0; i < count; ++i)
      if (std::find(arrived.begin(), arrived.end(), i) == arrived.end()) want.push_back(static_cast<std::uint16_t>(i));
    const auto m = r.missing();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].id, 1u);
    EXPECT_EQ(m[0].indexes, want);
  }
}

TEST(Reassembler, MissingReturnsAtMostEightEntries) {
  Reassembler r;
  r.insert(0, 0, 1, frag(0, 0));
  r.insert(5000, 0, 2, frag(5000, 0));
  auto m = r.missing();
  ASSERT_EQ(m.size(), 8u);
  EXPECT_EQ(m.front().id, 1u);
  EXPECT_EQ(m.back().id, 8u);
}

TEST(Reassembler, MissingStartsAtTheSmallestPendingBeforeAnyHandOut) {
  Reassembler r;
  r.insert(20, 1, 3, frag(20, 1));
  r.insert(22, 0, 2, frag(22, 0));
  const std::vector<MissingEntry> want = {{20, {0, 2}}, {21, {}}};
  EXPECT_EQ(r.missing(), want);
}

// A peer announcing huge fragment counts with large fragments must not make
// the reassembler hold more than its cap.
TEST(Reassembler, HugeCountsStayWithinTheByteCap) {
  Reassembler r;
  const Bytes big(60000, 0x5A);
  for (std::uint32_t id = 0; id < 2000; ++id) {
    r.insert(id, static_cast<std::uint16_t>(id % 65535), 65535, big);
    ASSERT_LE(r.held_bytes(), REASSEMBLER_BYTE_CAP);
    ASSERT_LE(r.pending_count(), MAX_PENDING);
  }
  EXPECT_GT(r.pending_count(), 0u);
}

TEST(Reassembler, ByteCapEvictsTheSmallestPendingId) {
  Reassembler r(300 * 1024);
  const Bytes chunk(50 * 1024, 1);
  for (std::uint32_t id = 1; id <= 10; ++id) r.insert(id, 0, 4, chunk);
  EXPECT_LE(r.held_bytes(), 300u * 1024);
  EXPECT_FALSE(r.received(1).has_value());
  EXPECT_EQ(r.received(10), 1);
}

// Every byte counted in is counted out once a message is handed out, whether
// its fragments came in order or not: a count that only grew would reach the
// cap after a few minutes of stream and then evict every message in progress.
TEST(Reassembler, HandedOutMessagesLeaveNothingCountedAgainstTheCap) {
  Reassembler r(64 * 1024);
  const Bytes chunk(4 * 1024, 7);
  std::size_t out = 0;
  for (std::uint32_t id = 0; id < 200; ++id) {
    if (id % 2 == 0) {
      for (std::uint16_t i = 0; i < 3; ++i) out += r.insert(id, i, 3, chunk).size();
    } else {
      for (std::uint16_t i : {2, 0, 1}) out += r.insert(id, i, 3, chunk).size();
    }
    ASSERT_EQ(r.held_bytes(), 0u) << "after message " << id;
  }
  EXPECT_EQ(out, 200u);
}

// ---- property test against a plain model of the same rules -----------------

// The rules written out as directly as possible: dense slots, linear scans.
class NaiveReassembler {
 public:
  std::vector<Bytes> insert(std::uint32_t id, std::uint16_t index, std::uint16_t count, const Bytes& data) {
    if (index >= count) return {};
    if (!max_seen || *max_seen < id) max_seen = id;
    if (next && id < *next) return {};
    if (count == 1) {
      completed[id] = data;
    } else {
      auto it = pending.find(id);
      if (it == pending.end()) it = pending.emplace(id, P{count, 0, std::vector<std::optional<Bytes>>(count)}).first;
      if (it->second.count != count) it->second = P{count, 0, std::vector<std::optional<Bytes>>(count)};
      auto& p = it->second;
      if (!p.slots[index]) {
        p.slots[index] = data;
        ++p.received;
      }
      if (p.received == p.count) {
        Bytes all;
        for (auto& s : p.slots) all.insert(all.end(), s->begin(), s->end());
        pending.erase(it);
        completed[id] = std::move(all);
      }
    }
    while (pending.size() > 256) {
      auto smallest = pending.begin();
      for (auto it = pending.begin(); it != pending.end(); ++it)
        if (it->first < smallest->first) smallest = it;
      pending.erase(smallest);
    }
    return drain();
  }
  std::vector<Bytes> drain() {
    std::vector<Bytes> out;
    if (!next) {
      if (completed.empty()) return out;
      next = completed.begin()->first;
    }
    if (!completed.contains(*next) && completed.size() > 30) {
      skipped += completed.begin()->first - *next;
      next = completed.begin()->first;
    }
    while (completed.contains(*next)) {
      out.push_back(completed[*next]);
      completed.erase(*next);
      *next += 1;
    }
    std::erase_if(pending, [&](auto& kv) { return kv.first < *next; });
    return out;
  }
  std::vector<Bytes> skip_gap() {
    if (!next || completed.empty() || completed.contains(*next)) return {};
    skipped += completed.begin()->first - *next;
    next = completed.begin()->first;
    return drain();
  }
  bool has_gap() const { return next && !completed.empty() && !completed.contains(*next); }
  std::vector<MissingEntry> missing() const {
    std::vector<MissingEntry> out;
    if (!max_seen) return out;
    std::uint32_t start;
    if (next) {
      start = *next;
    } else if (!pending.empty()) {
      start = UINT32_MAX;
      for (auto& kv : pending) start = std::min(start, kv.first);
    } else {
      return out;
    }
    std::uint64_t end = std::min<std::uint64_t>(std::min<std::uint64_t>(std::uint64_t{start} + 1024, UINT32_MAX), *max_seen);
    for (std::uint64_t id = start; id < end && out.size() < 8; ++id) {
      auto i = static_cast<std::uint32_t>(id);
      if (completed.contains(i)) continue;
      auto it = pending.find(i);
      if (it == pending.end()) {
        out.push_back({i, {}});
        continue;
      }
      MissingEntry e{i, {}};
      for (std::uint16_t k = 0; k < it->second.count; ++k)
        if (!it->second.slots[k]) e.indexes.push_back(k);
      if (!e.indexes.empty()) out.push_back(e);
    }
    return out;
  }

  struct P {
    std::uint16_t count;
    std::uint16_t received;
    std::vector<std::optional<Bytes>> slots;
  };
  std::optional<std::uint32_t> next, max_seen;
  std::unordered_map<std::uint32_t, P> pending;
  std::map<std::uint32_t, Bytes> completed;
  std::uint64_t skipped = 0;
};

struct Fragment {
  std::uint32_t id;
  std::uint16_t index;
  std::uint16_t count;
  Bytes data;
};

// A stream of messages cut into fragments, then reordered locally, duplicated
// and dropped at random.
std::vector<Fragment> random_stream(std::mt19937& rng, std::uint32_t first_id, int messages, double drop,
                                    double dup, bool count_changes, std::map<std::uint32_t, Bytes>& truth) {
  std::vector<Fragment> frags;
  for (int m = 0; m < messages; ++m) {
    const std::uint32_t id = first_id + static_cast<std::uint32_t>(m);
    const auto count = static_cast<std::uint16_t>(1 + rng() % 6);
    Bytes all;
    for (std::uint16_t i = 0; i < count; ++i) {
      Bytes d = {static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16),
                 static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(i)};
      d.resize(d.size() + rng() % 5, static_cast<std::uint8_t>(rng()));
      all.insert(all.end(), d.begin(), d.end());
      frags.push_back({id, i, count, std::move(d)});
    }
    truth[id] = std::move(all);
    if (count_changes && rng() % 40 == 0) {
      frags.push_back({id, 0, static_cast<std::uint16_t>(count + 1), {0xCC}});
      truth.erase(id);  // content no longer determined by the stream
    }
  }
  std::vector<Fragment> out;
  std::uniform_real_distribution<double> u(0, 1);
  for (auto& f : frags) {
    if (u(rng) < drop) continue;
    out.push_back(f);
    if (u(rng) < dup) out.push_back(f);
  }
  // Local reordering: each fragment may move a few places.
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    std::size_t j = std::min(out.size() - 1, i + rng() % 8);
    if (rng() % 3 == 0) std::swap(out[i], out[j]);
  }
  // Occasionally a stray fragment with a bad index or a far id.
  if (!out.empty() && rng() % 2) out.insert(out.begin() + static_cast<std::ptrdiff_t>(rng() % out.size()), {first_id + 5, 9, 3, {1}});
  return out;
}

std::uint32_t id_of(const Bytes& m) {
  return (std::uint32_t{m[0]} << 24) | (std::uint32_t{m[1]} << 16) | (std::uint32_t{m[2]} << 8) | m[3];
}

TEST(Reassembler, MatchesThePlainModelOnRandomStreams) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const double drop = (round % 4) * 0.05;
    const double dup = (round % 3) * 0.05;
    const bool count_changes = round % 5 == 4;
    const std::uint32_t first = round % 7 == 0 ? 0xFFFFFFC0u : static_cast<std::uint32_t>(rng() % 1000);
    std::map<std::uint32_t, Bytes> truth;
    auto stream = random_stream(rng, first, 150, drop, dup, count_changes, truth);

    Reassembler real;
    NaiveReassembler model;
    std::vector<Bytes> delivered;
    for (std::size_t i = 0; i < stream.size(); ++i) {
      const auto& f = stream[i];
      auto a = real.insert(f.id, f.index, f.count, f.data);
      auto b = model.insert(f.id, f.index, f.count, f.data);
      ASSERT_EQ(a, b) << "fragment " << i;
      delivered.insert(delivered.end(), a.begin(), a.end());
      if (rng() % 10 == 0) {
        ASSERT_EQ(real.missing(), model.missing());
        ASSERT_EQ(real.has_gap(), model.has_gap());
      }
      if (rng() % 25 == 0) {
        auto sa = real.skip_gap();
        ASSERT_EQ(sa, model.skip_gap());
        delivered.insert(delivered.end(), sa.begin(), sa.end());
      }
      ASSERT_EQ(real.skipped(), model.skipped);
      ASSERT_EQ(real.next_expected(), model.next);
    }
    while (real.has_gap()) {
      auto sa = real.skip_gap();
      ASSERT_EQ(sa, model.skip_gap());
      delivered.insert(delivered.end(), sa.begin(), sa.end());
    }
    ASSERT_EQ(real.skipped(), model.skipped);

    // Against the stream itself: ascending ids, exact bytes, and every hole in
    // the delivered ids counted by skipped.
    if (first == 0xFFFFFFC0u) continue;  // ids wrap: not ascending
    std::uint64_t holes = 0;
    for (std::size_t i = 0; i < delivered.size(); ++i) {
      const auto id = id_of(delivered[i]);
      if (truth.contains(id)) {
        EXPECT_EQ(delivered[i], truth[id]) << "message " << id;
      }
      if (i > 0) {
        const auto prev = id_of(delivered[i - 1]);
        ASSERT_GT(id, prev);
        holes += id - prev - 1;
      }
    }
    EXPECT_EQ(holes, real.skipped());
  }
}

}  // namespace
}  // namespace qvl::tosk
