// Requests to the Google Calendar API in the engine's form: headers Authorization
// ("Bearer " + token + CR LF) and Content-Type "application/json", on the configured base URL.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace ovag {

struct GoogleConfig;

struct GoogleReply {
    int status = 0;
    std::string body;
};

class GoogleRequest {
  public:
    GoogleRequest(const GoogleConfig& config, const std::string& accessToken)
        : config_(config), token_(accessToken) {}

    // `path` is relative to the API base URL ("calendar/v3/…", query included). A transport
    // failure raises net::TransportError.
    GoogleReply get(const std::string& path) const;
    GoogleReply post(const std::string& path, const std::string& body) const;
    GoogleReply patch(const std::string& path, const std::string& body) const;
    GoogleReply del(const std::string& path) const;

  private:
    const GoogleConfig& config_;
    std::string token_;
};

// A calendar or event id placed in a path: characters that would end the path ("#", "?",
// "/", "%", blanks) are percent-encoded; everything else, "@" included, stays as it is.
std::string pathId(const std::string& id);

// Parses a reply; raises std::runtime_error for a text that is not JSON.
nlohmann::json parseReply(const std::string& body);
// A reply as compact JSON text in the order it was received (for the log).
std::string compactReply(const std::string& body);
// True when the reply carries a non-empty "error" member.
bool hasError(const nlohmann::json& reply);
// The text of a string member, "" when absent or not a string.
std::string textOf(const nlohmann::json& obj, const char* name);

}  // namespace ovag
