// What kind of local change an appointment carries to Google, and how every step of the engine
// reports what it did with one change.
#pragma once

#include <optional>
#include <string>

namespace ovag {

// The change code of a local appointment (its stored form is the digit).
enum class ChangeKind { Insert = 0, Change = 1, Deletion = 2 };

// "0", "1", "2"; and back (nothing for any other text).
std::string changeCode(ChangeKind kind);
std::optional<ChangeKind> changeKindFromCode(const std::string& code);

// The result of a step that carries one change to the other side. `ok` is true when the
// change reached the other side or needs nothing more there (nothing to write, a duplicate
// left alone); false when it failed: `error` says why, and the step has already written it to
// the diagnostic log. A failed change is offered again by the next pass (`again`), unless the
// other side refused it for good (`givenUp`: sending it again cannot succeed).
struct StepResult {
    bool ok = true;
    bool again = false;
    std::string error;

    static StepResult done() { return {}; }
    static StepResult failed(std::string why) { return {false, true, std::move(why)}; }
    static StepResult givenUp(std::string why) { return {false, false, std::move(why)}; }
    explicit operator bool() const { return ok; }
};

// Whether a write that was not taken as done may succeed when sent again, by the HTTP status
// it was answered with: no answer at all (0), a 2xx that was not Google's answer,
// authorisation (401, 403 is also Google's rate limit), time-out, rate limit and server
// errors. Any other refusal (400, 409, …) would be refused again.
bool worthSendingAgain(int httpStatus);

}  // namespace ovag
