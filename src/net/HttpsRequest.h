// The request component: every HTTP request the system makes (Google Calendar API, Google OAuth,
// the cloud database service) goes through HttpsRequest.
//
// Hosts and paths. All calls but HttpsGet take a URL split into a host and a path by
// ExtractServer / RemoveServer:
//   ExtractServer("https://www.googleapis.com/calendar/v3/x?y=1") == "www.googleapis.com"
//   RemoveServer ("https://www.googleapis.com/calendar/v3/x?y=1") == "/calendar/v3/x?y=1"
// A bare host (no scheme) gets the scheme the call names: https for the Https* calls, http for
// HttpPost. A host may also carry its scheme explicitly ("http://127.0.0.1:8080" or
// "https://host"), and then that scheme is used whatever the call. ExtractServer drops only the
// "https://" the Https* calls imply and keeps any other scheme, so that
//   HttpsPost(ExtractServer(url), RemoveServer(url), ...)
// always reaches exactly `url`, whichever scheme the configured base URL has (the Google and
// cloud base URLs are configuration; a test points them at a plain-http server on loopback).
// A path without a leading "/" gets one.
//
// Plain http is refused (TransportError, before any connection) unless the host is this
// computer (localhost, 127.0.0.0/8, ::1): every request carries credentials.
//
// TLS: certificate and host-name verification are always on; there is no way to turn them off.
// HttpsRequestOptions::caFile may name a PEM bundle of trusted authorities instead of the
// system's.
//
// Headers go on the wire in the order of the list. One trailing CR LF (or LF) of a value is
// dropped (the Authorization value is by convention "Bearer " + token + CR LF); any other CR, LF
// or NUL in a value, or a name that is not an HTTP token, raises HeaderError before anything is
// sent. libcurl's "Expect: 100-continue", and its default Content-Type on bodies we send without
// one, are suppressed.
//
// Replies are returned as the UTF-8 bytes the server sent, for every status: the bodies of
// 4xx/5xx replies come back like any other, and the status is available from lastStatus().
// A failure to get a reply at all (refused connection, unknown host, TLS failure, time-out,
// malformed URL, unsupported scheme) raises TransportError naming the method, the URL without
// its query (queries can carry tokens) and what failed. Header values never appear in messages.
//
// Connections: each thread keeps one libcurl handle whose connection cache lives as long as the
// thread, so the requests of one pass on a worker thread reuse their connections. Instances are
// cheap; build one per request. An instance is used by one thread at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ovag::net {

// One request header.
struct TCoreCloudHeader {
    std::string Name;
    std::string Value;
};
using TCoreCloudHeaders = std::vector<TCoreCloudHeader>;

// The method of a request that carries a body.
enum class THTTPCommand { Post, Put, Patch };

// No HTTP reply was received: the connection, name lookup, TLS handshake or transfer failed,
// timed out, or the URL was unusable.
class TransportError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A header that cannot go on the wire as one line (line break inside, bad name).
class HeaderError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// Appends (name, value) to the header list.
void AddHeader(TCoreCloudHeaders& headers, std::string name, std::string value);

// The server part of a full URL: host and port, with a scheme other than https kept in front.
std::string ExtractServer(std::string_view url);

// The rest of a full URL after the server part: path and query, always starting with "/".
std::string RemoveServer(std::string_view url);

// Percent-encoding of one form value: every byte but the unreserved A-Z a-z 0-9 - . _ ~ becomes
// %XX (upper-case hex); UTF-8 text is encoded byte by byte.
std::string URLEncode(std::string_view text);

struct HttpsRequestOptions {
    std::chrono::milliseconds connectTimeout{15'000};  // to set up TCP and TLS
    std::chrono::milliseconds totalTimeout{120'000};   // for the whole request
    std::string caFile;  // PEM bundle of trusted authorities; empty = the system's
    // When it turns true, the transfer is given up within a fraction of a second and the call
    // raises TransportError: for requests that leave nothing half done (reads).
    const std::atomic<bool>* abandon = nullptr;
};

class HttpsRequest {
  public:
    explicit HttpsRequest(HttpsRequestOptions options = {});

    // GET of a full URL (https when it names no scheme); returns the reply body.
    std::string HttpsGet(std::string_view url, const TCoreCloudHeaders& headers);

    // Sends `body` with `command` (POST unless told otherwise); the reply body goes to `reply`.
    // Returns the HTTP status.
    int HttpsPost(std::string_view host, std::string_view path, const TCoreCloudHeaders& headers,
                  std::string_view body, std::string& reply,
                  THTTPCommand command = THTTPCommand::Post);

    // PATCH with a body; returns the HTTP status.
    int HttpsPatch(std::string_view host, std::string_view path, const TCoreCloudHeaders& headers,
                   std::string_view body, std::string& reply);

    // DELETE without a body; returns the HTTP status.
    int HttpsDelete(std::string_view host, std::string_view path, const TCoreCloudHeaders& headers,
                    std::string& reply);

    // POST over plain http when the host names no scheme; returns the HTTP status.
    int HttpPost(std::string_view host, std::string_view path, const TCoreCloudHeaders& headers,
                 std::string_view body, std::string& reply);

    // The HTTP status of the last call; 0 before any call and after a TransportError.
    int lastStatus() const { return lastStatus_; }
    // The wait the last reply asked for in its Retry-After header (seconds or an HTTP date),
    // if it had one.
    std::optional<std::chrono::seconds> lastRetryAfter() const { return lastRetryAfter_; }

    const HttpsRequestOptions& options() const { return options_; }

  private:
    int perform(const char* method, const std::string& url, const TCoreCloudHeaders& headers,
                const std::string_view* body, std::string& reply);

    HttpsRequestOptions options_;
    int lastStatus_ = 0;
    std::optional<std::chrono::seconds> lastRetryAfter_;
};

}  // namespace ovag::net
