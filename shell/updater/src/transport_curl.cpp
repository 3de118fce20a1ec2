// The transport over libcurl.
#include "updater/transport.hpp"

#include <curl/curl.h>

#include <mutex>

namespace qvl::updater {

namespace {

struct Transfer {
  CURL* curl = nullptr;
  const FetchSink* sink = nullptr;
  bool started = false;
  bool stopped = false;

  // Before the first piece, or at the end for an empty body.
  bool start() {
    if (started) return true;
    started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> n;
    if (length >= 0) n = static_cast<std::uint64_t>(length);
    if (sink->started && !sink->started(n)) stopped = true;
    return !stopped;
  }
};

std::size_t on_body(char* data, std::size_t, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->start()) return 0;
  if (n == 0) return 0;
  if (t->sink->piece && !t->sink->piece({reinterpret_cast<const std::uint8_t*>(data), n})) {
    t->stopped = true;
    return 0;  // curl ends the transfer with a write error
  }
  return n;
}

class CurlTransport : public Transport {
 public:
  explicit CurlTransport(TransportOptions options) : options_(std::move(options)) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  FetchResult get(const std::string& url, const FetchSink& sink) override {
    FetchResult result;
    CURL* curl = curl_easy_init();
    if (!curl) {
      result.error = "cannot start a transfer";
      return result;
    }
    Transfer t{curl, &sink};
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, nullptr);  // the body as sent, so its length is the package's
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "quelt-vantrel-laser-updater");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK && !t.start()) rc = CURLE_WRITE_ERROR;
    curl_easy_cleanup(curl);
    if (t.stopped) {
      result.stopped = true;
      result.error = "transfer stopped";
    } else if (rc != CURLE_OK) {
      result.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    }
    return result;
  }

 private:
  TransportOptions options_;
};

}  // namespace

std::shared_ptr<Transport> make_transport(TransportOptions options) {
  return std::make_shared<CurlTransport>(std::move(options));
}

}  // namespace qvl::updater
