#include "sim/tosk_controller.hpp"

#include <gtest/gtest.h>

#include <asio/ip/udp.hpp>

#include "tosk/reassemble.hpp"

namespace qvl::sim {
namespace {

using namespace std::chrono_literals;
using tosk::Bytes;

// A plain UDP client standing in for the application.
struct Peer {
  asio::io_context io;
  asio::ip::udp::socket socket{io, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};

  void send(const asio::ip::udp::endpoint& to, const tosk::ToskMessage& m) {
    socket.send_to(asio::buffer(tosk::encode_tosk_message(m)), to);
  }
  std::optional<tosk::ToskMessage> receive(std::chrono::milliseconds timeout) {
    socket.non_blocking(true);
    Bytes buf(65536);
    const auto end = SimClock::now() + timeout;
    while (SimClock::now() < end) {
      std::error_code ec;
      auto n = socket.receive(asio::buffer(buf), 0, ec);
      if (!ec) return tosk::decode_tosk_message(tosk::ByteView(buf.data(), n));
      std::this_thread::yield();
    }
    return std::nullopt;
  }
  // Says Hello; the controller's first answer.
  std::optional<tosk::ToskMessage> hello(const ToskController& sim) {
    send(sim.endpoint(), tosk::Hello{"tr"});
    return receive(2s);
  }
  // The video fragments (of message `id`, or of any) that come until none has for 300 ms.
  std::size_t fragments_until_quiet(std::optional<std::uint32_t> id = std::nullopt) {
    std::size_t n = 0;
    while (auto m = receive(300ms)) {
      const auto* f = std::get_if<tosk::VideoFragment>(&*m);
      n += f && (!id || f->id == *id);
    }
    return n;
  }
};

// A start code and a NAL header, then filler: at least 5 bytes.
Bytes message(std::uint8_t type, std::size_t size) {
  Bytes m(size, static_cast<std::uint8_t>(size));
  m[0] = 0, m[1] = 0, m[2] = 0, m[3] = 1, m[4] = type;
  return m;
}

// `stream` at `fps` on 127.0.0.41, cut into fragments of 1000 bytes.
ToskControllerOptions fragment_stream(std::vector<Bytes> stream, double fps) {
  ToskControllerOptions o;
  o.address = "127.0.0.41";
  o.stream = std::move(stream);
  o.fps = fps;
  o.fragment_size = 1000;
  return o;
}

TEST(SimToskController, AnswersHelloAndStreamsFragmentsThatJoinToTheMessages) {
  auto o = fragment_stream(
      {message(0x67, 20), message(0x68, 8), message(0x65, 5000), message(0x41, 1200), message(0x41, 5)}, 200);
  o.width = 720;
  o.height = 1280;
  o.first_id = 77;
  ToskController sim(o);
  Peer peer;
  EXPECT_EQ(peer.hello(sim), tosk::ToskMessage(tosk::Config{720, 1280}));

  tosk::Reassembler r;
  std::vector<Bytes> joined;
  std::size_t fragments_of_idr = 0;
  while (joined.size() < o.stream.size()) {
    auto m = peer.receive(2s);
    ASSERT_TRUE(m.has_value());
    auto& f = std::get<tosk::VideoFragment>(*m);
    if (f.id == 79) fragments_of_idr = f.count;
    for (auto& out : r.insert(f.id, f.index, f.count, f.data)) joined.push_back(out);
  }
  EXPECT_EQ(joined, o.stream);
  EXPECT_EQ(fragments_of_idr, 5u);
  EXPECT_EQ(r.next_expected(), 82u);
  ASSERT_TRUE(sim.wait_stream_done(2s));

  // A Nack with no indexes asks for the whole message again.
  peer.send(sim.endpoint(), tosk::Nack{79, {}});
  EXPECT_EQ(peer.fragments_until_quiet(79), 5u);
  EXPECT_EQ(sim.resent_fragments(), 5u);

  auto got = sim.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, tosk::ToskMessage(tosk::Hello{"tr"}));
}

// The loss model counts what it drops, resends too: what arrives and what
// was lost add up to what was sent.
TEST(SimToskController, CountsTheFragmentsItsLossDrops) {
  auto o = fragment_stream({message(0x65, 20000), message(0x41, 9000)}, 200);  // 20 and 9 fragments
  o.first_id = 10;
  o.loss = 0.3;
  o.seed = 7;
  ToskController sim(o);
  Peer peer;
  ASSERT_TRUE(peer.hello(sim).has_value());  // the Config
  ASSERT_TRUE(sim.wait_stream_done(2s));
  std::size_t arrived = peer.fragments_until_quiet();
  EXPECT_GT(sim.lost_fragments(), 0u);
  EXPECT_EQ(arrived + sim.lost_fragments(), 29u);

  peer.send(sim.endpoint(), tosk::Nack{10, {}});
  arrived += peer.fragments_until_quiet();
  EXPECT_EQ(sim.resent_fragments(), 20u);
  EXPECT_EQ(arrived + sim.lost_fragments(), 49u);
}

// The application's other sockets may send to the controller's port too (the
// laser's serial relay tries SerialOpen there): the stream stays with the
// link that said Hello.
TEST(SimToskController, StreamStaysWithTheLinkWhenAnotherSocketSendsHere) {
  const auto o = fragment_stream({message(0x65, 3000), message(0x41, 5), message(0x41, 5), message(0x41, 5)}, 20);
  ToskController sim(o);
  Peer link, other;
  EXPECT_EQ(link.hello(sim), tosk::ToskMessage(tosk::Config{1080, 1920}));
  other.send(sim.endpoint(), tosk::SerialOpen{57600, "/dev/ttyS2"});
  tosk::Reassembler r;
  std::size_t joined = 0;
  while (joined < o.stream.size()) {
    auto m = link.receive(2s);
    ASSERT_TRUE(m.has_value()) << joined;
    auto& f = std::get<tosk::VideoFragment>(*m);
    joined += r.insert(f.id, f.index, f.count, f.data).size();
  }
  EXPECT_FALSE(other.receive(100ms).has_value());
}

// A time limit ends the stream before its loops do, counted in picture
// periods: 0.1 s at 200 pictures a second is 20 pictures.
TEST(SimToskController, PlaySecondsStopsTheStreamBeforeItsLoops) {
  ToskControllerOptions o;
  o.address = "127.0.0.41";
  o.stream = {message(0x41, 5)};
  o.fps = 200;
  o.loops = 1000;
  o.play_seconds = 0.1;
  ToskController sim(o);
  Peer peer;
  peer.send(sim.endpoint(), tosk::Hello{"tr"});
  ASSERT_TRUE(sim.wait_stream_done(3s));
  EXPECT_EQ(sim.sent_messages().size(), 20u);
}

TEST(SimToskController, MakesARealStreamWithParameterSetsAndKeyFrames) {
  if (!ffmpeg_available()) GTEST_SKIP() << "no ffmpeg here";
  auto dir = std::filesystem::temp_directory_path() /
             ("sim-h264-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  H264Options o;
  o.width = 320;
  o.height = 240;
  o.seconds = 1;
  o.gop = 10;
  auto error = make_h264(dir / "s.h264", o);
  ASSERT_FALSE(error) << *error;
  auto bytes = read_file(dir / "s.h264");
  ASSERT_TRUE(bytes);
  auto messages = split_annex_b(*bytes);
  std::map<int, int> types;
  for (auto& m : messages) ++types[nal_type(m)];
  EXPECT_EQ(types[5], 3);
  EXPECT_EQ(types[1], 27);
  EXPECT_GE(types[7], 1);
  EXPECT_EQ(types.count(6), 0u);  // SEI removed
  EXPECT_TRUE(ffmpeg_decodes_cleanly(dir / "s.h264"));
  std::filesystem::remove_all(dir);
}

// A picture cut into slices goes out in one period, so a stream of four
// slices a picture keeps the picture rate.
TEST(SimToskController, APictureEndsBeforeTheNextPicturesFirstSlice) {
  // Start code, NAL header, then the first byte of the slice header: its top
  // bit set means first_mb_in_slice 0.
  const Bytes sps{0, 0, 0, 1, 0x67, 0x42}, pps{0, 0, 0, 1, 0x68, 0xce};
  const Bytes idr_first{0, 0, 0, 1, 0x65, 0x88}, idr_rest{0, 0, 1, 0x65, 0x02};
  const Bytes p_first{0, 0, 1, 0x41, 0x9a}, p_rest{0, 0, 0, 1, 0x41, 0x01}, p_short{0, 0, 1, 0x41};
  struct Case {
    const char* name;
    std::vector<Bytes> stream;
    std::size_t pos, end;
  };
  const std::vector<Case> cases{
      {"one slice a picture", {sps, pps, idr_first, p_first, p_first}, 0, 3},
      {"and the next picture", {sps, pps, idr_first, p_first, p_first}, 3, 4},
      {"four slices", {sps, pps, idr_first, idr_rest, idr_rest, idr_rest, p_first, p_rest}, 0, 6},
      {"the last picture runs to the end", {idr_first, p_first, p_rest, p_rest}, 1, 4},
      {"a slice too short to say starts a picture", {p_first, p_short}, 0, 1},
      {"parameter sets with no picture after them", {p_first, sps, pps}, 1, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(picture_end(c.stream, c.pos), c.end) << c.name;
}

}  // namespace
}  // namespace qvl::sim
