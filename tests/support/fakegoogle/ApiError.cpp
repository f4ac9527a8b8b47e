/*
 * Builds Google-style error bodies, either from an ApiError's fields or from a default chosen by
 * HTTP status.
 */
#include "ApiError.h"

namespace ovag::fakegoogle {

nlohmann::json ApiError::body() const {
    nlohmann::json item = {{"domain", domain}, {"reason", reason}, {"message", what()}};
    // The location fields appear only when set; the 401 default is the one that fills them.
    if (!locationType.empty()) item["locationType"] = locationType;
    if (!location.empty()) item["location"] = location;
    return {{"error",
             {{"errors", nlohmann::json::array({item})}, {"code", code}, {"message", what()}}}};
}

nlohmann::json apiErrorBody(int code, const std::string& reason, const std::string& message,
                            const std::string& domain) {
    return ApiError(code, reason, message, domain).body();
}

nlohmann::json defaultErrorBody(int code) {
    switch (code) {
        case 401:
            return ApiError(401, "authError", "Invalid Credentials", "global", "header",
                            "Authorization")
                .body();
        case 403:
            return apiErrorBody(403, "rateLimitExceeded", "Rate Limit Exceeded", "usageLimits");
        case 404:
            return apiErrorBody(404, "notFound", "Not Found");
        case 410:
            return apiErrorBody(410, "deleted", "Resource has been deleted");
        case 429:
            return apiErrorBody(429, "rateLimitExceeded", "Rate Limit Exceeded", "usageLimits");
        case 500:
        case 503:
            return apiErrorBody(code, "backendError", "Backend Error");
        default:
            // Statuses without a case are split at 500: 400 gives badRequest, 502 gives
            // backendError.
            return apiErrorBody(code, code < 500 ? "badRequest" : "backendError",
                                code < 500 ? "Bad Request" : "Backend Error");
    }
}

}  // namespace ovag::fakegoogle
