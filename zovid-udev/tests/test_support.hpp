#pragma once
// Small helpers for the machine-link tests: run a coroutine to its end from
// the test thread, make files, and read a LinkError's text.

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <type_traits>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "platform/process.hpp"

namespace qvl::zovid::testing {

template <class T>
T run(runtime::Runtime& rt, asio::awaitable<T> a) {
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(rt.executor(), std::move(a), asio::use_future).get();
  } else {
    // use_future wants a default-constructible result; carry it in an optional.
    auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
      co_return std::optional<T>(co_await std::move(inner));
    };
    return std::move(*asio::co_spawn(rt.executor(), wrapped(std::move(a)), asio::use_future).get());
  }
}

// The exception text of `a`, or "no error".
template <class T>
std::string error_of(runtime::Runtime& rt, asio::awaitable<T> a) {
  try {
    run(rt, std::move(a));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    path_ = std::filesystem::temp_directory_path() /
            ("qvl-zovid-" + std::to_string(platform::process_id()) + "-" + std::to_string(++counter()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  static int& counter() {
    static int n = 0;
    return n;
  }

  // `name` is UTF-8.
  std::filesystem::path file(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    auto p = path_ / std::filesystem::path(std::u8string(name.begin(), name.end()));
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    return p;
  }

 private:
  std::filesystem::path path_;
};

// The link's local ports come from a counter seeded by the process id, and
// ctest runs each test in a process of its own: neighbouring ids would share
// ports. Each test takes a block of 200 ports instead (block 0..24 lie in
// 12820..17819).
inline std::uint32_t pid_for_port_block(int block) { return static_cast<std::uint32_t>(block * 100); }

// Wine binds a UDP socket to the any address (so that it hears broadcasts
// as on Windows); loopback addresses then do not tell such sockets apart.
inline bool under_wine() { return platform::running_under_wine(); }

inline std::vector<std::uint8_t> pattern_bytes(std::size_t n, std::uint32_t seed = 1) {
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return out;
}

}  // namespace qvl::zovid::testing
