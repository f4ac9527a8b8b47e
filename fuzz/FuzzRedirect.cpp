// Google's answer to an authorisation request as authorize reads it: the request target of the
// loopback listener, or a line the administrator pasted (readRedirect, codeFromRedirect,
// queryMember, percentDecoded), and a page title (codeFromBrowserTitle).
//
// Input: the request's state, a NUL byte, then the text.
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "base/Text.h"
#include "sync/AuthorisationRequest.h"

using namespace ovag;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto [stateView, textView] = fuzz::splitInput<2>(input, '\0');
    const std::string state(stateView), text(textView);
    // readRedirect reads the text without the blanks and line ends around it.
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    const std::string trimmed =
        first == std::string::npos
            ? std::string()
            : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);

    const RedirectAnswer r = readRedirect(text, state);
    const std::string lower = lowerAscii(text);
    const bool isRedirect = lower.find("code=") != std::string::npos ||
                            lower.find("state=") != std::string::npos ||
                            lower.find("error=") != std::string::npos;
    switch (r.kind) {
        case RedirectAnswer::Kind::Code:
            FUZZ_CHECK(!r.code.empty() && r.reason.empty());
            // A redirect is taken only with the request's state and without an error.
            if (isRedirect) {
                FUZZ_CHECK(queryMember(trimmed, "state") == state);
                FUZZ_CHECK(!queryMember(trimmed, "error"));
            } else {
                FUZZ_CHECK(text.find(r.code) != std::string::npos);
            }
            break;
        case RedirectAnswer::Kind::Refused:
            FUZZ_CHECK(isRedirect && r.code.empty() && !r.reason.empty());
            break;
        case RedirectAnswer::Kind::Unreadable:
            FUZZ_CHECK(!isRedirect && r.code.empty() && !r.reason.empty());
            break;
    }

    // The code of a redirect is what follows "code=" up to the first "&", as it stands.
    const std::string code = codeFromRedirect(text);
    if (code != "cancel" || lower.find("code=") != std::string::npos) {
        FUZZ_CHECK(code.find('&') == std::string::npos);
        FUZZ_CHECK(text.find("=" + code) != std::string::npos);
    }
    FUZZ_CHECK(percentDecoded(text).size() <= text.size());

    // A title's code is the end of the title.
    if (const auto titled = codeFromBrowserTitle(text)) {
        FUZZ_CHECK(lower.rfind("success code", 0) == 0);
        FUZZ_CHECK(text.size() >= titled->size() &&
                   text.compare(text.size() - titled->size(), titled->size(), *titled) == 0);
    }
    return 0;
}
