/*
 * Checks SHA-256 digests of known inputs, then that feeding the data in pieces and moving the
 * hasher before the end give the same result.
 */
#include "sim/tosf_sha256.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qvl::sim {
namespace {

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Published SHA-256 vectors, and one fed in pieces as the file services do.
TEST(sim_sha256, KnownAnswers) {
  EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes leave no room in a 64-byte block for the padding byte and the 8-byte length, so
  // a second block is needed.
  const auto two_blocks = bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
  EXPECT_EQ(sha256_hex(two_blocks), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  Sha256 pieces;
  // Eight pieces of 7 bytes.
  for (std::size_t i = 0; i < two_blocks.size(); i += 7)
    pieces.update(std::span(two_blocks).subspan(i, std::min<std::size_t>(7, two_blocks.size() - i)));
  // Moved with data already fed in, so the partial state has to move along.
  Sha256 moved = std::move(pieces);
  EXPECT_EQ(to_hex(moved.finish()), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace
}  // namespace qvl::sim
