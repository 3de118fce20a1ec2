#pragma once
// A payload for the page whose byte arrays are kept aside as bytes: JSON text
// with a placeholder {"__bytes":N} where the N-th byte array goes, and the
// arrays themselves. The bridge sends the arrays as binary (the page gets a
// Uint8Array in their place); text_form() is the same value with the arrays
// written as numbers, for every reader of plain JSON text.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qvl::toolkit {

struct Payload {
  struct Blob {
    std::size_t at = 0;  // where its placeholder starts in `text`
    std::vector<std::uint8_t> bytes;
  };
  std::string text;
  std::vector<Blob> blobs;

  Payload() = default;
  Payload(std::string json_text) : text(std::move(json_text)) {}  // NOLINT: plain text is a payload without bytes

  // One byte array as the whole value, without a copy.
  static Payload of_bytes(std::vector<std::uint8_t> bytes) {
    Payload p(std::string("{\"__bytes\":0}"));
    p.blobs.push_back(Blob{0, std::move(bytes)});
    return p;
  }

  bool has_blobs() const { return !blobs.empty(); }
  std::size_t blob_bytes() const;
  // The length of the placeholder of blob `index`.
  static std::size_t placeholder_size(std::size_t index);
  // `text` with every placeholder replaced by the array of numbers.
  std::string text_form() const;
  // The upper bound of text_form().size(), without writing it.
  std::size_t text_form_size() const;
};

// While one is alive on a thread, write_byte_array on that thread (and so
// every contract writer of a byte list) writes a placeholder into the text
// and puts the bytes aside in `payload`; the text written must be
// payload.text itself.
class BytesAside {
 public:
  explicit BytesAside(Payload& payload);
  ~BytesAside();
  BytesAside(const BytesAside&) = delete;
  BytesAside& operator=(const BytesAside&) = delete;

  // The payload of this thread's innermost BytesAside writing into `out`, if any.
  static Payload* target(const std::string& out);

 private:
  Payload& payload_;
  BytesAside* outer_;
};

// A payload of one value written by `write(std::string&)`, its byte arrays aside.
template <class Write>
Payload payload_of(Write&& write) {
  Payload p;
  BytesAside aside(p);
  write(p.text);
  return p;
}

}  // namespace qvl::toolkit
