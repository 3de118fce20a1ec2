/*
 * Turns the JSON release feed into a checked Feed and, after a download, decides whether the
 * package is the one that feed promised. read_feed takes the version apart with parse_semver and
 * then reads each package entry into an address, a size and a parsed signature; the first problem
 * ends the reading with a text in `error`. compare orders two parsed versions. check_package runs
 * once the bytes are there and ties the signature's trusted comment to one version and platform,
 * so the version text kept by read_feed must be spelled as it was signed.
 */
#include "updater/feed.hpp"

#include "runtime/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

namespace qvl::updater {

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric identifier: digits, no leading zero, fits 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
  // 0 alone passes but 01 does not, so each value has exactly one spelling.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars reports a value past 64 bits instead of wrapping: 18446744073709551615 passes,
  // 18446744073709551616 is refused.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Splits at the dots and checks each identifier: rc.1 gives rc and 1, while rc..1 fails on the
// empty one in the middle. A null `out` means check only. After a failure `out` may still hold the
// identifiers read before the bad one, so the caller must drop it.
bool identifiers(std::string_view s, std::vector<std::string>* out, bool numeric_rule) {
  while (true) {
    auto dot = s.find('.');
    auto id = s.substr(0, dot);
    if (id.empty()) return false;
    for (char c : id)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    // Only all-digit identifiers fall under this rule, and only in a pre-release: 01 is refused
    // there, 0a is not, and build metadata may hold 01.
    if (numeric_rule && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
    if (out) out->emplace_back(id);
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

int compare_identifier(const std::string& a, const std::string& b) {
  bool an = is_digits(a), bn = is_digits(b);
  if (an && bn) {
    // Comparing lengths first orders digit strings of any length without converting them: 9 ranks
    // below 10 although its text sorts after it.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (an != bn) return an ? -1 : 1;  // numeric identifiers rank lower
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Returns nothing in two cases that callers tell apart by `error`: it is left untouched when an
// optional member is absent or null, and set when a required member is missing or a member present
// is not text.
std::optional<std::string> text_member(const nlohmann::json& obj, const char* key, bool required, std::string& error) {
  auto it = obj.find(key);
  if (it == obj.end() || (!required && it->is_null())) {
    if (required) error = runtime::fmt_text("missing \"{}\"", key);
    return std::nullopt;
  }
  if (!it->is_string()) {
    error = runtime::fmt_text("\"{}\" is not text", key);
    return std::nullopt;
  }
  return it->get<std::string>();
}

bool read_package(const std::string& platform, const nlohmann::json& p, FeedPackage& out, std::string& error) {
  auto where = [&](std::string_view what) { return runtime::fmt_text("package \"{}\": {}", platform, what); };
  if (!p.is_object()) {
    error = where("not an object");
    return false;
  }
  std::string inner;
  auto url = text_member(p, "url", true, inner);
  if (!url) {
    error = where(inner);
    return false;
  }
  if (!url->starts_with("https://") || url->size() <= 8) {
    error = where("\"url\" is not an https address");
    return false;
  }
  auto size = p.find("size");
  // The type is tested before the value is read, so -5, 1.5 and a quoted "10" are refused without
  // a conversion.
  if (size == p.end() || !size->is_number_unsigned() || size->get<std::uint64_t>() == 0 ||
      size->get<std::uint64_t>() > max_package_bytes) {
    error = where(runtime::fmt_text("\"size\" is not a whole number from 1 to {}", max_package_bytes));
    return false;
  }
  auto sig_b64 = text_member(p, "signature", true, inner);
  if (!sig_b64) {
    error = where(inner);
    return false;
  }
  auto sig_text = base64_decode(*sig_b64);
  if (!sig_text) {
    error = where("\"signature\" is not base64");
    return false;
  }
  auto sig = read_signature(std::string_view(reinterpret_cast<const char*>(sig_text->data()), sig_text->size()), inner);
  if (!sig) {
    error = where(inner);
    return false;
  }
  // `out` is filled only after every member has passed, so a failed read leaves it as it was.
  out.url = std::move(*url);
  out.size = size->get<std::uint64_t>();
  out.signature = std::move(*sig);
  return true;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  // Build metadata is cut off before the search for a dash because it may contain one: in
  // 1.2.3+b-7 the dash belongs to the build, not to a pre-release. It is checked but not kept, so
  // compare treats 1.2.3+a and 1.2.3+b as equal.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    if (!identifiers(text.substr(plus + 1), nullptr, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  SemVer v;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    if (!identifiers(text.substr(dash + 1), &v.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return v;
}

int compare(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A pre-release ranks below its release.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i)
    if (int c = compare_identifier(a.pre[i], b.pre[i])) return c;
  // The shared identifiers are equal here, so the longer list ranks higher: 1.0.0-rc is below
  // 1.0.0-rc.1.
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

std::optional<Feed> read_feed(std::string_view json, std::string& error) {
  if (json.size() > max_feed_bytes) {
    error = runtime::fmt_text("more than {} bytes", max_feed_bytes);
    return std::nullopt;
  }
  // The last argument turns exceptions off; a syntax error comes back as a discarded value.
  auto doc = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  if (doc.is_discarded()) {
    error = "not JSON";
    return std::nullopt;
  }
  if (!doc.is_object()) {
    error = "not an object";
    return std::nullopt;
  }
  Feed feed;
  auto version = text_member(doc, "version", true, error);
  if (!version) return std::nullopt;
  auto semver = parse_semver(*version);
  if (!semver) {
    error = runtime::fmt_text("\"version\" is not a semantic version: {}", *version);
    return std::nullopt;
  }
  // Kept without the "v" because release_comment puts this text into the comment that must match:
  // v1.2.0 is looked for as version=1.2.0.
  feed.version = version->starts_with('v') ? version->substr(1) : *version;
  feed.semver = std::move(*semver);
  // `error` must be empty on entry, since an empty text here is what marks the member as absent
  // rather than malformed.
  if (auto notes = text_member(doc, "notes", false, error))
    feed.notes = std::move(*notes);
  else if (!error.empty())
    return std::nullopt;
  if (auto date = text_member(doc, "date", false, error))
    feed.date = std::move(*date);
  else if (!error.empty())
    return std::nullopt;
  auto packages = doc.find("packages");
  if (packages == doc.end() || !packages->is_object()) {
    error = "\"packages\" is not an object";
    return std::nullopt;
  }
  for (const auto& [platform, p] : packages->items()) {
    FeedPackage pkg;
    // One malformed entry refuses the whole feed, even when it is for another platform.
    if (!read_package(platform, p, pkg, error)) return std::nullopt;
    feed.packages.emplace(platform, std::move(pkg));
  }
  return feed;
}

}  // namespace qvl::updater

namespace qvl::updater {

std::string release_comment(std::string_view version, std::string_view platform) {
  return runtime::fmt_text("qvl-update version={} platform={}", version, platform);
}

std::optional<std::string> check_package(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> file,
                                         std::string_view version, std::string_view platform) {
  switch (verify(key, sig, file)) {
    case Verdict::unknown_key:
      return "update is signed with an unknown key";
    case Verdict::invalid:
      return "update signature is invalid";
    case Verdict::ok:
      break;
  }
  // Checked after the global signature, so the comment is the signer's own:
  // an older signed package cannot pass for a newer release.
  const std::string& c = sig.trusted_comment;
  // Only an exact match of the whole comment is accepted. The parsing below just picks the words
  // of the refusal: a comment for 1.1.0 on linux-x86_64 gives "update signature is for 1.1.0
  // linux-x86_64".
  if (c == release_comment(version, platform)) return std::nullopt;
  constexpr std::string_view head = "qvl-update version=";
  constexpr std::string_view mid = " platform=";
  auto sep = c.find(mid);
  if (c.starts_with(head) && sep != std::string::npos && sep > head.size())
    return runtime::fmt_text("update signature is for {} {}", c.substr(head.size(), sep - head.size()),
                             c.substr(sep + mid.size()));
  return runtime::fmt_text("update signature is for {} {}", "an unnamed release of", "an unnamed platform");
}

}  // namespace qvl::updater
