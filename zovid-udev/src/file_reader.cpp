/*
 * Turns the value-or-text results of platform::File into plain values or a LinkError, and keeps a
 * running offset so that successive read_full calls walk through the file from its start.
 */
#include "file_reader.hpp"

#include "platform/text.hpp"
#include "zovid/client.hpp"

namespace qvl::zovid::detail {

namespace {

template <class T>
T value_or_throw(std::variant<T, std::string> r) {
  if (auto* e = std::get_if<std::string>(&r)) throw LinkError(*e);
  return std::get<T>(std::move(r));
}

}  // namespace

FileReader::FileReader(const std::filesystem::path& path)
    : file_(value_or_throw(platform::File::open_read(platform::path_to_utf8(path), platform::File::Folder::Refuse))) {}

std::uint64_t FileReader::size() const { return value_or_throw(file_.size()); }

std::size_t FileReader::read_full(std::span<std::uint8_t> out) {
  const std::size_t got = value_or_throw(file_.read_at(offset_, out.data(), out.size()));
  // A failed read throws before this line, so the offset stays put.
  offset_ += got;
  return got;
}

}  // namespace qvl::zovid::detail
