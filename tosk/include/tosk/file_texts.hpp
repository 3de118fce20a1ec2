// The error texts of the file push and pull, as the front end shows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/text.hpp"

namespace qvl::tosk {

inline constexpr const char* TRANSFER_TIMEOUT = "aktarım zaman aşımı (30 sn)";
inline constexpr const char* EARLY_EOF = "early eof";
inline constexpr const char* PULL_CLOSED_EARLY = "bağlantı erken kapandı";
inline constexpr const char* FILE_OPEN_NO_ANSWER = "server'dan yanıt alınamadı (FileOpen)";
inline constexpr const char* TCP_CONNECT_TIMEOUT = "TCP bağlantı zaman aşımı";

// The local file.
inline std::string open_failed_text(const std::string& path, const std::string& error) {
  return runtime::fmt_text("{} açılamadı: {}", path, error);
}
inline std::string metadata_failed_text(const std::string& path, const std::string& error) {
  return runtime::fmt_text("{} metadata: {}", path, error);
}
inline std::string create_failed_text(const std::string& path, const std::string& error) {
  return runtime::fmt_text("{} oluşturulamadı: {}", path, error);
}
inline std::string read_failed_text(const std::string& what) { return runtime::fmt_text("okuma hatası: {}", what); }
inline std::string write_failed_text(const std::string& what) { return runtime::fmt_text("yazma hatası: {}", what); }
// The file yields fewer bytes than the size the controller was promised.
inline std::string shrank_text(std::uint64_t got, std::uint64_t size) {
  return runtime::fmt_text("dosya beklenenden kısa ({}/{} bayt okunabildi)", got, size);
}
inline std::string path_too_long_text(std::size_t length, std::size_t most) {
  return runtime::fmt_text("uzak yol çok uzun ({} bayt, en fazla {})", length, most);
}

// The controller and the way to it.
inline std::string server_error_text(const std::string& message) {
  return runtime::fmt_text("server hatası: {}", message);
}
inline std::string reply_unreadable_text(const std::string& error) {
  return runtime::fmt_text("yanıt okunamadı: {}", error);
}
inline std::string send_failed_text(const std::string& error) {
  return runtime::fmt_text("gönderim hatası: {}", error);
}
inline std::string no_file_service_text(std::uint16_t port, const std::string& error) {
  return runtime::fmt_text("dosya servisi (TCP {}) yok: {}", port, error);
}
inline std::string socket_failed_text(const std::string& error) {
  return runtime::fmt_text("soket açılamadı: {}", error);
}
inline std::string unreachable_text(const std::string& target, const std::string& error) {
  return runtime::fmt_text("{} bağlanılamadı: {}", target, error);
}
inline std::string stalled_text(std::uint64_t acked, std::uint64_t size) {
  return runtime::fmt_text("aktarım ilerlemiyor ({}/{} bayt onaylandı)", acked, size);
}

}  // namespace qvl::tosk
