#include "page_message.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace qvl::shell::detail {
namespace {

using json = nlohmann::json;
using DomParser = nlohmann::detail::json_sax_dom_parser<json>;

// The DOM parser's events, with the arrays under "args" held back as bytes
// for as long as every element fits one.
class PackingSax {
 public:
  explicit PackingSax(json& root) : dom_(root, false) {}

  bool null() { return unpack() && dom_.null(); }
  bool boolean(bool v) { return unpack() && dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) {
    if (packing() && v >= 0 && v <= 255) return push(static_cast<std::uint8_t>(v));
    return unpack() && dom_.number_integer(v);
  }
  bool number_unsigned(json::number_unsigned_t v) {
    if (packing() && v <= 255) return push(static_cast<std::uint8_t>(v));
    return unpack() && dom_.number_unsigned(v);
  }
  bool number_float(json::number_float_t v, const std::string& s) { return unpack() && dom_.number_float(v, s); }
  bool string(std::string& v) { return unpack() && dom_.string(v); }
  bool binary(json::binary_t& v) { return unpack() && dom_.binary(v); }

  bool start_object(std::size_t n) {
    if (!unpack()) return false;
    kinds_.push_back(false);
    return dom_.start_object(n);
  }
  bool key(std::string& k) {
    if (kinds_.size() == 1) in_args_ = k == "args";
    return dom_.key(k);
  }
  bool end_object() {
    kinds_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    if (!unpack()) return false;
    kinds_.push_back(true);
    // Directly under the root's "args" object.
    if (in_args_ && kinds_.size() == 3 && !kinds_[1]) {
      packing_ = true;
      bytes_.clear();
      return true;
    }
    return dom_.start_array(n);
  }
  bool end_array() {
    kinds_.pop_back();
    if (!packing_) return dom_.end_array();
    packing_ = false;
    if (bytes_.size() >= PACKED_ARRAY_MIN) {
      json::binary_t packed(std::move(bytes_));
      bytes_ = {};
      return dom_.binary(packed);
    }
    return unpack_into_dom() && dom_.end_array();
  }

  bool parse_error(std::size_t pos, const std::string& token, const nlohmann::detail::exception& e) {
    return dom_.parse_error(pos, token, e);
  }
  bool is_errored() const { return dom_.is_errored(); }

 private:
  bool packing() const { return packing_ && kinds_.size() == 3; }
  bool push(std::uint8_t b) {
    bytes_.push_back(b);
    return true;
  }
  // Something that is not a byte: the array goes on as a plain array.
  bool unpack() {
    if (!packing_) return true;
    packing_ = false;
    return unpack_into_dom();
  }
  bool unpack_into_dom() {
    if (!dom_.start_array(bytes_.size())) return false;
    for (auto b : bytes_) {
      if (!dom_.number_unsigned(b)) return false;
    }
    bytes_ = {};
    return true;
  }

  DomParser dom_;
  std::vector<bool> kinds_;  // open containers: true for an array
  bool in_args_ = false;
  bool packing_ = false;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

json parse_page_message(std::string_view text) {
  json root;
  PackingSax sax(root);
  const bool ok = json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  if (!ok || sax.is_errored()) return json(json::value_t::discarded);
  return root;
}

void unpack_byte_arrays(json& args) {
  if (!args.is_object()) return;
  for (auto& [key, value] : args.items()) {
    (void)key;
    if (!value.is_binary()) continue;
    json array = json::array();
    auto& elements = array.get_ref<json::array_t&>();
    elements.reserve(value.get_binary().size());
    for (auto b : value.get_binary()) elements.emplace_back(b);
    value = std::move(array);
  }
}

}  // namespace qvl::shell::detail
