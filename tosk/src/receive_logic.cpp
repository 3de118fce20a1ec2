#include "tosk/receive_logic.hpp"

#include <algorithm>

namespace qvl::tosk {
namespace {

LoopEffect send_effect(ToskMessage m) {
  LoopEffect e;
  e.kind = LoopEffect::Kind::Send;
  e.message = std::move(m);
  return e;
}

LoopEffect deliver_effect(Bytes frame) {
  LoopEffect e;
  e.kind = LoopEffect::Kind::Deliver;
  e.frame = std::move(frame);
  return e;
}

}  // namespace

bool KeyframeBackoff::request(Clock::time_point now) {
  if (now < deadline) return false;
  deadline = now + interval;
  interval = std::min<Clock::duration>(interval * 2, KEYFRAME_INTERVAL_MAX);
  return true;
}

ReceiveLogic::ReceiveLogic(Clock::time_point start)
    : backoff_(start), last_packet_(start), last_frame_(start), delivering_since_(start), next_tick_(start) {}

std::optional<std::uint8_t> ReceiveLogic::nack_tries(std::uint32_t id) const {
  auto it = nack_tries_.find(id);
  if (it == nack_tries_.end()) return std::nullopt;
  return it->second;
}

void ReceiveLogic::end(std::string text) {
  effects_.clear();
  tail_ = TickTail::None;
  LoopEffect e;
  e.kind = LoopEffect::Kind::End;
  e.text = std::move(text);
  effects_.push_back(std::move(e));
  ended_ = true;
}

std::optional<LoopEffect> ReceiveLogic::want_keyframe(Clock::time_point now) {
  if (!backoff_.request(now)) {
    keyframe_pending_ = true;
    return std::nullopt;
  }
  keyframe_pending_ = false;
  return send_effect(KeyframeRequest{});
}

void ReceiveLogic::on_keyframe_wanted(Clock::time_point now) {
  if (ended_) return;
  if (auto e = want_keyframe(now)) effects_.push_back(std::move(*e));
}

void ReceiveLogic::on_datagram(Clock::time_point now, ByteView datagram) {
  if (ended_) return;
  last_packet_ = now;
  auto fragment = peek_video_fragment(datagram);
  if (!fragment) return;
  auto ready = reassembler_.insert(fragment->id, fragment->index, fragment->count, fragment->data);
  // A jump over a gap means lost frames: ask for a key frame before the
  // frames behind the gap go out.
  if (reassembler_.skipped() > last_skipped_) {
    last_skipped_ = reassembler_.skipped();
    if (auto e = want_keyframe(now)) effects_.push_back(std::move(*e));
  }
  for (auto& m : ready) effects_.push_back(deliver_effect(std::move(m)));
}

void ReceiveLogic::on_tick(Clock::time_point now) {
  if (ended_) return;
  next_tick_ = std::max(next_tick_, now) + TICK_INTERVAL;
  if (now - last_packet_ > SILENCE_LIMIT) {
    end(END_SILENCE);
    return;
  }
  auto missing = reassembler_.missing();
  // The last message begun, asked for once the stream has been still for a
  // tick: no later fragment would show that it is incomplete.
  if (missing.size() < MAX_MISSING_ENTRIES && now - last_packet_ >= TICK_INTERVAL) {
    if (auto last = reassembler_.missing_last()) missing.push_back(std::move(*last));
  }
  for (auto& entry : missing) {
    auto& tries = nack_tries_[entry.id];
    if (tries < MAX_NACKS) {
      ++tries;
      if (entry.indexes.size() > MAX_NACK_INDEXES) entry.indexes.resize(MAX_NACK_INDEXES);
      effects_.push_back(send_effect(Nack{entry.id, std::move(entry.indexes)}));
    }
  }
  if (auto next = reassembler_.next_expected()) {
    std::erase_if(nack_tries_, [&](const auto& kv) { return kv.first < *next; });
  }
  if (reassembler_.has_gap()) {
    if (!gap_since_) gap_since_ = now;
    if (now - *gap_since_ > GAP_GRACE) {
      gap_since_.reset();
      for (auto& m : reassembler_.skip_gap()) effects_.push_back(deliver_effect(std::move(m)));
      gap_skipped_ = true;
    }
  } else {
    gap_since_.reset();
  }
  tick_had_missing_ = !missing.empty();
  tail_ = TickTail::GapKeyframe;
}

void ReceiveLogic::on_receive_error(const std::string& error_text) {
  if (ended_) return;
  end("recv hatası: " + error_text);
}

std::optional<LoopEffect> ReceiveLogic::next(Clock::time_point now) {
  for (;;) {
    if (!effects_.empty()) {
      LoopEffect e = std::move(effects_.front());
      effects_.pop_front();
      if (e.kind == LoopEffect::Kind::Deliver) delivering_since_ = now;
      return e;
    }
    switch (tail_) {
      case TickTail::None:
        return std::nullopt;
      case TickTail::GapKeyframe:
        // Decided only now, after the frames behind the gap were handled.
        tail_ = TickTail::Stall;
        if (gap_skipped_) {
          gap_skipped_ = false;
          if (auto e = want_keyframe(now)) return e;
        }
        break;
      case TickTail::Stall:
        tail_ = TickTail::None;
        if (now - last_frame_ > FRAME_STALL && tick_had_missing_) {
          if (auto e = want_keyframe(now)) return e;
        } else if (keyframe_pending_) {
          if (auto e = want_keyframe(now)) return e;
        }
        break;
    }
  }
}

void ReceiveLogic::delivered(Clock::time_point now, FrameResult result) {
  if (ended_) return;
  last_packet_ += now - delivering_since_;
  switch (result) {
    case FrameResult::QueueClosed:
      end(END_RECEIVER_CLOSED);
      return;
    case FrameResult::Keyframe:
      backoff_.interval = KEYFRAME_INTERVAL_MIN;
      // Every loss before this point is mended by it.
      keyframe_pending_ = false;
      last_frame_ = now;
      return;
    case FrameResult::Plain:
      last_frame_ = now;
      return;
  }
}

}  // namespace qvl::tosk
