#pragma once
// Big-endian (network order) fields, the one set every codec reads and
// writes with. A reader takes the field from the front of `b`, which the
// caller has checked is long enough; a writer appends to any byte container
// with push_back.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qvl::toolkit {

template <std::unsigned_integral T>
constexpr T read_be(std::span<const std::uint8_t> b) {
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | b[i]);
  return v;
}

constexpr std::uint16_t read_u16(std::span<const std::uint8_t> b) { return read_be<std::uint16_t>(b); }
constexpr std::uint32_t read_u32(std::span<const std::uint8_t> b) { return read_be<std::uint32_t>(b); }
constexpr std::uint64_t read_u64(std::span<const std::uint8_t> b) { return read_be<std::uint64_t>(b); }

template <std::unsigned_integral T, class Out>
constexpr void put_be(Out& out, T v) {
  for (std::size_t i = sizeof(T); i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

template <class Out>
constexpr void put_u16(Out& out, std::uint16_t v) {
  put_be(out, v);
}
template <class Out>
constexpr void put_u32(Out& out, std::uint32_t v) {
  put_be(out, v);
}
template <class Out>
constexpr void put_u64(Out& out, std::uint64_t v) {
  put_be(out, v);
}

}  // namespace qvl::toolkit
