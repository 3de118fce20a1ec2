#pragma once
// The update feed (JSON, at most 1 MiB):
//   {"version": "3.0.1", "notes"?: text, "date"?: text,
//    "packages": {"linux-x86_64" | "windows-x86_64":
//                 {"url": "https://...", "size": bytes, "signature": base64 of the .minisig text}}}
// and the semantic-version order that decides whether a release is newer.

#include "updater/minisign.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvl::updater {

inline constexpr std::size_t max_feed_bytes = 1024 * 1024;
inline constexpr std::uint64_t max_package_bytes = 512ull * 1024 * 1024;

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
};

// "1.2.3", "1.2.3-rc.1", "1.2.3+build"; a leading "v" is dropped. Nothing
// for anything else (leading zeros, empty identifiers, missing parts).
std::optional<SemVer> parse_semver(std::string_view text);
// <0, 0, >0 by semantic-version precedence (build metadata ignored).
int compare(const SemVer& a, const SemVer& b);

struct FeedPackage {
  std::string url;
  std::uint64_t size = 0;
  Signature signature;
};

struct Feed {
  std::string version;  // without a leading "v"
  SemVer semver;
  std::string notes;  // empty when absent
  std::optional<std::string> date;
  std::map<std::string, FeedPackage> packages;  // by platform
};

// Nothing, with `error` (the part after "update feed is malformed: "), when
// the text is not a feed. Packages of other platforms are checked as well.
std::optional<Feed> read_feed(std::string_view json, std::string& error);

}  // namespace qvl::updater

namespace qvl::updater {

// The trusted comment that names one release of one platform.
std::string release_comment(std::string_view version, std::string_view platform);

// Nothing when `file` verifies against `key` and its trusted comment names
// `version` for `platform`; otherwise the error text ("update is signed with
// an unknown key", "update signature is invalid", "update signature is for
// {version} {platform}").
std::optional<std::string> check_package(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> file,
                                         std::string_view version, std::string_view platform);

}  // namespace qvl::updater
