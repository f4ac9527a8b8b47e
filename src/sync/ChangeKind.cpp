/*
 * Converts change kinds to and from their stored digit, and sorts HTTP statuses into those worth
 * sending again.
 */
#include "sync/ChangeKind.h"

namespace ovag {

std::string changeCode(ChangeKind kind) {
    return std::to_string(static_cast<int>(kind));
}

std::optional<ChangeKind> changeKindFromCode(const std::string& code) {
    if (code == "0") return ChangeKind::Insert;
    if (code == "1") return ChangeKind::Change;
    if (code == "2") return ChangeKind::Deletion;
    return std::nullopt;
}

bool worthSendingAgain(int httpStatus) {
    // Example: 404 and 409 give false, while 0, 204, 429 and 503 give true.
    return httpStatus == 0 || (httpStatus >= 200 && httpStatus < 300) || httpStatus == 401 ||
           httpStatus == 403 || httpStatus == 408 || httpStatus == 429 || httpStatus >= 500;
}

}  // namespace ovag
