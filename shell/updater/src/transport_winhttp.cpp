// The transport over WinHTTP.
#include "platform/os_error.hpp"
#include "runtime/text.hpp"
#include "shell/win_text.hpp"
#include "updater/transport.hpp"

#include <windows.h>
#include <winhttp.h>

#include <vector>

namespace qvl::updater {

namespace {

struct Handle {
  HINTERNET h = nullptr;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

std::string winhttp_error(const char* what) {
  return runtime::fmt_text("{}: {}", what, platform::os_error_text(static_cast<int>(GetLastError())));
}

class WinHttpTransport : public Transport {
 public:
  explicit WinHttpTransport(TransportOptions) {}

  FetchResult get(const std::string& url, const FetchSink& sink) override {
    FetchResult r;
    std::wstring wurl = shell::widen_utf8(url);
    URL_COMPONENTS uc{};
    uc.dwStructSize = sizeof(uc);
    uc.dwSchemeLength = uc.dwHostNameLength = uc.dwUrlPathLength = uc.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wurl.c_str(), 0, 0, &uc)) {
      r.error = winhttp_error("invalid address");
      return r;
    }
    if (uc.nScheme != INTERNET_SCHEME_HTTPS) {
      r.error = "only https addresses are fetched";
      return r;
    }
    std::wstring host(uc.lpszHostName, uc.dwHostNameLength);
    std::wstring path(uc.lpszUrlPath, uc.dwUrlPathLength);
    if (uc.lpszExtraInfo) path.append(uc.lpszExtraInfo, uc.dwExtraInfoLength);

    Handle session, connect, request;
    session.h = WinHttpOpen(L"quelt-vantrel-laser-updater", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session.h) {
      r.error = winhttp_error("cannot open a session");
      return r;
    }
    // Resolve and connect 10 s each; 30 s without data ends it.
    WinHttpSetTimeouts(session.h, 10000, 10000, 30000, 30000);
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    WinHttpSetOption(session.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy));
    connect.h = WinHttpConnect(session.h, host.c_str(), uc.nPort, 0);
    if (!connect.h) {
      r.error = winhttp_error("cannot connect");
      return r;
    }
    request.h = WinHttpOpenRequest(connect.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                   WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (!request.h) {
      r.error = winhttp_error("cannot open the request");
      return r;
    }
    if (!WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.h, nullptr)) {
      r.error = winhttp_error("request failed");
      return r;
    }
    DWORD status = 0, size = sizeof(status);
    WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
    if (status < 200 || status >= 300) {
      r.error = runtime::fmt_text("The requested URL returned error: {}", status);
      return r;
    }
    std::optional<std::uint64_t> length;
    wchar_t buf[32] = {0};
    DWORD blen = sizeof(buf);
    if (WinHttpQueryHeaders(request.h, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, buf, &blen,
                            WINHTTP_NO_HEADER_INDEX))
      length = std::wcstoull(buf, nullptr, 10);
    if (sink.started && !sink.started(length)) {
      r.stopped = true;
      r.error = "transfer stopped";
      return r;
    }
    std::vector<std::uint8_t> piece(64 * 1024);
    while (true) {
      DWORD got = 0;
      if (!WinHttpReadData(request.h, piece.data(), static_cast<DWORD>(piece.size()), &got)) {
        r.error = winhttp_error("download failed");
        return r;
      }
      if (got == 0) break;
      if (sink.piece && !sink.piece({piece.data(), got})) {
        r.stopped = true;
        r.error = "transfer stopped";
        return r;
      }
    }
    return r;
  }
};

}  // namespace

std::shared_ptr<Transport> make_transport(TransportOptions options) {
  return std::make_shared<WinHttpTransport>(std::move(options));
}

}  // namespace qvl::updater
