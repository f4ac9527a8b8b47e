#include "sync/GoogleRequest.h"

#include <stdexcept>

#include "net/HttpsRequest.h"
#include "sync/GoogleConfig.h"

namespace ovag {
namespace {

net::TCoreCloudHeaders googleHeaders(const std::string& token) {
    net::TCoreCloudHeaders headers;
    net::AddHeader(headers, "Authorization", "Bearer " + token + "\r\n");
    net::AddHeader(headers, "Content-Type", "application/json");
    return headers;
}

}  // namespace

GoogleReply GoogleRequest::get(const std::string& path) const {
    net::HttpsRequest http;
    GoogleReply r;
    r.body = http.HttpsGet(config_.apiBaseUrl + path, googleHeaders(token_));
    r.status = http.lastStatus();
    return r;
}

GoogleReply GoogleRequest::post(const std::string& path, const std::string& body) const {
    const std::string url = config_.apiBaseUrl + path;
    net::HttpsRequest http;
    GoogleReply r;
    r.status = http.HttpsPost(net::ExtractServer(url), net::RemoveServer(url),
                              googleHeaders(token_), body, r.body);
    return r;
}

GoogleReply GoogleRequest::patch(const std::string& path, const std::string& body) const {
    const std::string url = config_.apiBaseUrl + path;
    net::HttpsRequest http;
    GoogleReply r;
    r.status = http.HttpsPatch(net::ExtractServer(url), net::RemoveServer(url),
                               googleHeaders(token_), body, r.body);
    return r;
}

GoogleReply GoogleRequest::del(const std::string& path) const {
    const std::string url = config_.apiBaseUrl + path;
    net::HttpsRequest http;
    GoogleReply r;
    r.status = http.HttpsDelete(net::ExtractServer(url), net::RemoveServer(url),
                                googleHeaders(token_), r.body);
    return r;
}

std::string pathId(const std::string& id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : id) {
        if (c == '#' || c == '?' || c == '/' || c == '%' || c == ' ' || c == '\t' || c == '\r' ||
            c == '\n') {
            out += '%';
            out += kHex[static_cast<unsigned char>(c) >> 4];
            out += kHex[static_cast<unsigned char>(c) & 15];
        } else {
            out += c;
        }
    }
    return out;
}

nlohmann::json parseReply(const std::string& body) {
    nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded()) {
        throw std::runtime_error("risposta non JSON: " + body.substr(0, 200));
    }
    return j;
}

std::string compactReply(const std::string& body) {
    const auto j = nlohmann::ordered_json::parse(body, nullptr, false);
    if (j.is_discarded()) return body;
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool hasError(const nlohmann::json& reply) {
    if (!reply.is_object()) return false;
    const auto it = reply.find("error");
    if (it == reply.end() || it->is_null()) return false;
    if (it->is_string()) return !it->get_ref<const std::string&>().empty();
    return !it->empty() || it->is_boolean() || it->is_number();
}

std::string textOf(const nlohmann::json& obj, const char* name) {
    if (!obj.is_object()) return "";
    const auto it = obj.find(name);
    if (it == obj.end()) return "";
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<long long>());
    return "";
}

}  // namespace ovag
