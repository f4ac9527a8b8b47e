// The errors the fake answers with, in Google's shapes: the Calendar API's
// {"error":{"errors":[…],"code":N,"message":…}} and the OAuth token endpoint's
// {"error":…,"error_description":…}.
#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace ovag::fakegoogle {

struct ApiError : std::runtime_error {
    ApiError(int code, std::string reason, const std::string& message,
             std::string domain = "global", std::string locationType = {},
             std::string location = {})
        : std::runtime_error(message),
          code(code),
          reason(std::move(reason)),
          domain(std::move(domain)),
          locationType(std::move(locationType)),
          location(std::move(location)) {}

    int code;
    std::string reason;
    std::string domain;
    std::string locationType;
    std::string location;

    nlohmann::json body() const;
};

// The Calendar API's error body.
nlohmann::json apiErrorBody(int code, const std::string& reason, const std::string& message,
                            const std::string& domain = "global");

// The body Google sends for an HTTP status when nothing more particular is known: 403 and 429
// rateLimitExceeded, 500 and 503 backendError, 401 authError, 404 notFound, 410 deleted.
nlohmann::json defaultErrorBody(int code);

struct OAuthError : std::runtime_error {
    OAuthError(int status, std::string error, const std::string& description)
        : std::runtime_error(description), status(status), error(std::move(error)) {}

    int status;
    std::string error;

    nlohmann::json body() const { return {{"error", error}, {"error_description", what()}}; }
};

inline ApiError notFound() {
    return ApiError(404, "notFound", "Not Found");
}
inline ApiError badRequest(const std::string& message, const std::string& reason = "invalid") {
    return ApiError(400, reason, message);
}

}  // namespace ovag::fakegoogle
