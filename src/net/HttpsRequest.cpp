/*
 * Runs every HTTP request on libcurl with one easy handle per thread. The public calls build a
 * full URL with splitUrl or joinUrl and pass it to perform. perform clears the last status and
 * Retry-After, refuses the URL when travelsInClear says so, and checks and builds the header list.
 * It then sets this request's options on the thread's handle, runs the transfer into the caller's
 * string, and records the status and Retry-After. ResetOnExit clears the handle's options on every
 * exit, so the next request starts bare while the handle's connection cache carries over.
 */
#include "net/HttpsRequest.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>

#include "net/PlainHttpPolicy.h"

namespace ovag::net {
namespace {

// Sizes are compared first, so std::equal never reads past `b`. The cast to unsigned char keeps
// bytes above 0x7F (UTF-8) inside tolower's defined range.
bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

// A URL split into scheme (lower case, empty when the URL names none), server (host and port)
// and the rest (path, query, fragment; may be empty).
struct UrlParts {
    std::string scheme;
    std::string_view server;
    std::string_view rest;
};

UrlParts splitUrl(std::string_view url) {
    UrlParts parts;
    // A scheme is a letter followed by letters, digits, "+", "-" or ".", then "://".
    const size_t sep = url.find("://");
    if (sep != std::string_view::npos && sep > 0 &&
        std::isalpha(static_cast<unsigned char>(url[0])) &&
        std::all_of(url.begin(), url.begin() + sep, [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        })) {
        for (char c : url.substr(0, sep))
            parts.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        url.remove_prefix(sep + 3);
    }
    const size_t end = url.find_first_of("/?#");
    parts.server = url.substr(0, end);
    // With none of "/?#" left, the whole remainder is the server and the rest is empty.
    parts.rest = end == std::string_view::npos ? std::string_view{} : url.substr(end);
    return parts;
}

// The URL a call goes to: `host` with its own scheme or `defaultScheme`, then `path`.
std::string joinUrl(std::string_view host, std::string_view path, std::string_view defaultScheme) {
    std::string url;
    if (startsWithNoCase(host, "http://") || startsWithNoCase(host, "https://")) {
        url = host;
    } else {
        url.append(defaultScheme).append("://").append(host);
    }
    // Only one trailing slash is removed, so the join never doubles the one added or taken from
    // `path`.
    if (!url.empty() && url.back() == '/') url.pop_back();
    if (path.empty() || path.front() != '/') url += '/';
    url += path;
    return url;
}

// The URL as it may appear in a message: without query and fragment.
std::string urlForMessage(std::string_view url) {
    return std::string(url.substr(0, url.find_first_of("?#")));
}

// An HTTP token character (the characters a header name may have).
bool isTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The line libcurl is given for one header. An empty value is written "Name;", which libcurl
// sends as "Name:" (a plain "Name:" would remove the header instead).
std::string headerLine(const TCoreCloudHeader& header) {
    if (header.Name.empty() || !std::all_of(header.Name.begin(), header.Name.end(), isTokenChar))
        throw HeaderError("header name \"" + header.Name + "\" is not a valid HTTP header name");
    std::string_view value = header.Value;
    // Only one trailing CR LF or LF is dropped. With "a\r\n\r\n", one "\r\n" is left, and the
    // check below throws.
    if (value.ends_with("\r\n")) {
        value.remove_suffix(2);
    } else if (value.ends_with('\n')) {
        value.remove_suffix(1);
    }
    // The length of 3 puts the NUL into the set; a plain literal would end at it.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        throw HeaderError("the value of header \"" + header.Name + "\" contains a line break");
    if (value.empty()) return header.Name + ";";
    std::string line = header.Name;
    line.append(": ").append(value);
    return line;
}

bool hasHeader(const TCoreCloudHeaders& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const TCoreCloudHeader& h) { return equalsNoCase(h.Name, name); });
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// curl_slist_append returns the same head pointer when the list is non-empty. Resetting without
// release would free the list that `grown` still heads. On null, libcurl leaves the old list
// intact and `list` still owns it.
void append(Slist& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) throw std::bad_alloc();
    list.release();
    list.reset(grown);
}

Slist buildHeaderList(const TCoreCloudHeaders& headers, bool hasBody) {
    Slist list;
    for (const auto& header : headers) append(list, headerLine(header));
    // An empty "Expect:" stops libcurl's 100-continue, and an empty "Content-Type:" stops its form
    // type on bodies. Each is added only when the caller did not name that header, in any case.
    if (!hasHeader(headers, "Expect")) append(list, "Expect:");
    if (hasBody && !hasHeader(headers, "Content-Type")) append(list, "Content-Type:");
    return list;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// The first result is kept, so after a failed init every later call throws the same error, on any
// thread.
void globalInit() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK)
        throw TransportError(std::string("cannot initialise libcurl: ") +
                             curl_easy_strerror(result));
}

// This thread's handle. It keeps its connection cache from one request to the next; every
// request starts from and leaves behind a handle with no options set.
CURL* threadHandle() {
    globalInit();
    // Created on each thread's first request and freed when the thread ends. If curl_easy_init
    // failed, the handle stays null, and every call on that thread throws.
    thread_local Easy handle(curl_easy_init());
    if (!handle) throw TransportError("cannot create a libcurl handle");
    return handle.get();
}

struct ResetOnExit {
    CURL* handle;
    ~ResetOnExit() { curl_easy_reset(handle); }
};

// A C callback must not throw. Returning other than size * count makes libcurl end the transfer,
// so an allocation failure becomes a TransportError.
size_t collectReply(char* data, size_t size, size_t count, void* target) {
    try {
        static_cast<std::string*>(target)->append(data, size * count);
        return size * count;
    } catch (...) {
        return 0;  // libcurl ends the transfer with a write error
    }
}

template <typename T>
void set(CURL* handle, CURLoption option, T value) {
    const CURLcode rc = curl_easy_setopt(handle, option, value);
    if (rc != CURLE_OK)
        throw TransportError(std::string("cannot set up the request: ") + curl_easy_strerror(rc));
}

const char* commandName(THTTPCommand command) {
    switch (command) {
        case THTTPCommand::Post:
            return "POST";
        case THTTPCommand::Put:
            return "PUT";
        case THTTPCommand::Patch:
            return "PATCH";
    }
    // Reached only by a value outside the enum.
    return "POST";
}

// Progress callback: a non-zero answer makes libcurl give the transfer up at once.
int checkAbandon(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

// The Retry-After header of the reply on `handle`: delay-seconds or an HTTP date.
std::optional<std::chrono::seconds> retryAfterOf(CURL* handle) {
    // Index 0 and request -1 read the header of the last reply. "120" gives 120 s. At most 9
    // digits go to stoll, so it cannot overflow. A date gives the seconds until it, and a past
    // date gives 0.
    curl_header* header = nullptr;
    if (curl_easy_header(handle, "Retry-After", 0, CURLH_HEADER, -1, &header) != CURLHE_OK)
        return std::nullopt;
    const std::string value = header->value;
    if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos)
        return std::chrono::seconds(std::stoll(value.substr(0, 9)));
    const time_t when = curl_getdate(value.c_str(), nullptr);
    if (when < 0) return std::nullopt;
    return std::chrono::seconds(std::max<long long>(0, when - std::time(nullptr)));
}

}  // namespace

void AddHeader(TCoreCloudHeaders& headers, std::string name, std::string value) {
    headers.push_back({std::move(name), std::move(value)});
}

std::string ExtractServer(std::string_view url) {
    const UrlParts parts = splitUrl(url);
    if (parts.scheme.empty() || parts.scheme == "https") return std::string(parts.server);
    return parts.scheme + "://" + std::string(parts.server);
}

std::string RemoveServer(std::string_view url) {
    const UrlParts parts = splitUrl(url);
    if (!parts.rest.empty() && parts.rest.front() == '/') return std::string(parts.rest);
    return "/" + std::string(parts.rest);
}

// Examples: a space gives "%20", and the two UTF-8 bytes C3 A9 give "%C3%A9". The reserve covers
// the worst case of three characters per byte.
std::string URLEncode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

HttpsRequest::HttpsRequest(HttpsRequestOptions options) : options_(std::move(options)) {}

std::string HttpsRequest::HttpsGet(std::string_view url, const TCoreCloudHeaders& headers) {
    std::string full(url);
    // The status is not returned here but can be read from lastStatus().
    if (splitUrl(url).scheme.empty()) full = "https://" + full;
    std::string reply;
    perform("GET", full, headers, nullptr, reply);
    return reply;
}

int HttpsRequest::HttpsPost(std::string_view host, std::string_view path,
                            const TCoreCloudHeaders& headers, std::string_view body,
                            std::string& reply, THTTPCommand command) {
    return perform(commandName(command), joinUrl(host, path, "https"), headers, &body, reply);
}

int HttpsRequest::HttpsPatch(std::string_view host, std::string_view path,
                             const TCoreCloudHeaders& headers, std::string_view body,
                             std::string& reply) {
    return perform("PATCH", joinUrl(host, path, "https"), headers, &body, reply);
}

int HttpsRequest::HttpsDelete(std::string_view host, std::string_view path,
                              const TCoreCloudHeaders& headers, std::string& reply) {
    return perform("DELETE", joinUrl(host, path, "https"), headers, nullptr, reply);
}

int HttpsRequest::HttpPost(std::string_view host, std::string_view path,
                           const TCoreCloudHeaders& headers, std::string_view body,
                           std::string& reply) {
    return perform("POST", joinUrl(host, path, "http"), headers, &body, reply);
}

int HttpsRequest::perform(const char* method, const std::string& url,
                          const TCoreCloudHeaders& headers, const std::string_view* body,
                          std::string& reply) {
    // Cleared first, so a throw below leaves status 0 and no Retry-After.
    lastStatus_ = 0;
    lastRetryAfter_.reset();
    reply.clear();
    // Every request carries credentials (a bearer token, the cloud's key and password): none
    // crosses the network unencrypted, whatever URL the configuration gave.
    if (travelsInClear(url))
        throw TransportError(std::string(method) + " " + urlForMessage(url) +
                             " refused: plain http to another computer would carry the "
                             "credentials unencrypted (use https)");
    // Headers are checked before anything else: a bad one means nothing is sent.
    const Slist headerList = buildHeaderList(headers, body != nullptr);

    CURL* handle = threadHandle();
    // Declared before any option is set, so a throwing set() still leaves the handle reset.
    const ResetOnExit reset{handle};
    char errorText[CURL_ERROR_SIZE] = {};

    set(handle, CURLOPT_ERRORBUFFER, errorText);
    set(handle, CURLOPT_URL, url.c_str());
    set(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    set(handle, CURLOPT_FOLLOWLOCATION, 0L);
    set(handle, CURLOPT_NOSIGNAL, 1L);
    set(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeout.count()));
    set(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.totalTimeout.count()));
    set(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    set(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.caFile.empty()) set(handle, CURLOPT_CAINFO, options_.caFile.c_str());
    set(handle, CURLOPT_HTTPHEADER, headerList.get());
    set(handle, CURLOPT_WRITEFUNCTION, collectReply);
    set(handle, CURLOPT_WRITEDATA, &reply);
    // The progress callback is only enabled when there is a flag to poll.
    if (options_.abandon != nullptr) {
        set(handle, CURLOPT_NOPROGRESS, 0L);
        set(handle, CURLOPT_XFERINFOFUNCTION, checkAbandon);
        set(handle, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(options_.abandon));
    }

    // An empty body still gets "" rather than a possibly null data(), so libcurl sends zero bytes.
    // PUT and PATCH keep the POST body and only change the method name.
    if (body != nullptr) {
        set(handle, CURLOPT_POST, 1L);
        set(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        set(handle, CURLOPT_POSTFIELDS, body->empty() ? "" : body->data());
        if (std::string_view(method) != "POST") set(handle, CURLOPT_CUSTOMREQUEST, method);
    } else if (std::string_view(method) == "GET") {
        set(handle, CURLOPT_HTTPGET, 1L);
    } else {
        set(handle, CURLOPT_CUSTOMREQUEST, method);
    }

    const CURLcode rc = curl_easy_perform(handle);
    if (rc != CURLE_OK) {
        // Drops any part of the body received before the failure.
        reply.clear();
        // The error buffer usually says more than the generic text for the code.
        const std::string what = errorText[0] != '\0' ? errorText : curl_easy_strerror(rc);
        throw TransportError(std::string(method) + " " + urlForMessage(url) + " failed: " + what);
    }
    long status = 0;
    // Stays 0 if libcurl reports no response code.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    lastStatus_ = static_cast<int>(status);
    // Read before ResetOnExit runs; the header lookup needs the reply still on the handle.
    lastRetryAfter_ = retryAfterOf(handle);
    return lastStatus_;
}

}  // namespace ovag::net
