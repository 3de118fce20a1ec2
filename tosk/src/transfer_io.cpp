#include "transfer_io.hpp"

#include "tosk/file_texts.hpp"

namespace qvl::tosk::transfer {

asio::awaitable<toolkit::Result<OpenedFile>> open_local(asio::thread_pool& pool, const std::string& path) {
  using toolkit::Error;
  auto job = [path]() -> toolkit::Result<OpenedFile> {
    auto opened = platform::File::open_read(path);
    if (auto* error = std::get_if<std::string>(&opened)) return Error{open_failed_text(path, *error)};
    auto file = std::make_shared<platform::File>(std::get<platform::File>(std::move(opened)));
    auto size = file->size();
    if (auto* error = std::get_if<std::string>(&size)) return Error{metadata_failed_text(path, *error)};
    return OpenedFile{std::move(file), std::get<std::uint64_t>(size)};
  };
  co_return co_await runtime::spawn_blocking(pool, std::move(job));
}

}  // namespace qvl::tosk::transfer
