/*
 * Reads the [Google] section of the service ini into a GoogleConfig that starts from its defaults.
 * Base URLs are checked and given a closing slash, empty texts fall back to the defaults, and
 * numbers must lie in fixed ranges. Any value outside these rules raises GoogleConfigError naming
 * the key. ReverseDottedName builds the redirect URI from the client id.
 */
#include "sync/GoogleConfig.h"

#include <algorithm>
#include <vector>

#include "net/PlainHttpPolicy.h"
#include "settings/ServiceIni.h"

namespace ovag {
namespace {

std::string checkedBaseUrl(const IniDocument& ini, const char* key, const std::string& fallback) {
    std::string url = ini.read("Google", key, fallback);
    if (url.empty()) return fallback;
    const bool schemeOk = url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
    // With a wrong scheme find gives npos and this wraps to 2, but !schemeOk is tested first, so
    // that value is never used.
    const std::size_t hostStart = url.find("://") + 3;
    // The host must follow the scheme directly, and a blank, a line break, a query or a fragment
    // anywhere in the text is refused.
    if (!schemeOk || hostStart >= url.size() || url[hostStart] == '/' ||
        url.find_first_of(" \t\r\n?#") != std::string::npos)
        throw GoogleConfigError("OVAgGoogle.ini: [Google] " + std::string(key) + "=" + url +
                                " is not an http(s) base URL such as https://www.googleapis.com/");
    if (net::travelsInClear(url))
        throw GoogleConfigError("OVAgGoogle.ini: [Google] " + std::string(key) + "=" + url +
                                " is plain http to another computer: Google's tokens would "
                                "travel unencrypted. Use https (plain http is accepted only to "
                                "this computer: localhost, 127.0.0.1, ::1)");
    // A value without a closing slash gets one; a value that already has it is kept unchanged.
    if (url.back() != '/') url += '/';
    return url;
}

// A whole number from `low` to `high` under [Google] `key`, or `fallback` when it is absent.
long long boundedNumber(const IniDocument& ini, const char* key, long long fallback, long long low,
                        long long high) {
    const std::string text = ini.read("Google", key, "");
    if (text.empty()) return fallback;
    try {
        std::size_t used = 0;
        const long long n = std::stoll(text, &used);
        // `used` must cover the whole text: "12abc" stops at 2 of 5 characters and is refused;
        // out-of-range values throw and also end in the error below.
        if (used == text.size() && n >= low && n <= high) return n;
    } catch (const std::exception&) {
    }
    throw GoogleConfigError("OVAgGoogle.ini: [Google] " + std::string(key) + "=" + text +
                            " is not a whole number from " + std::to_string(low) + " to " +
                            std::to_string(high));
}

}  // namespace

std::string ReverseDottedName(const std::string& text) {
    std::vector<std::string> labels;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        // A text without a dot yields one label, so it comes back unchanged; doubled dots yield
        // empty labels, which are kept, so "a..b" gives "b..a".
        labels.push_back(
            text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    std::string out;
    for (auto it = labels.rbegin(); it != labels.rend(); ++it) {
        if (it != labels.rbegin()) out += '.';
        out += *it;
    }
    return out;
}

std::string GoogleConfig::redirectUri() const {
    // Example: "a.b.c" reversed to "c.b.a" gives "c.b.a:/auth".
    return ReverseDottedName(clientId()) + ":/auth";
}

GoogleConfig GoogleConfig::load(const std::string& directory) {
    GoogleConfig c;
    const IniDocument ini = serviceIni(directory).load();
    c.apiBaseUrl = checkedBaseUrl(ini, "ApiBaseUrl", c.apiBaseUrl);
    c.oauthBaseUrl = checkedBaseUrl(ini, "OAuthBaseUrl", c.oauthBaseUrl);
    c.clientIdSuffix = ini.read("Google", "ClientIdSuffix", c.clientIdSuffix);
    // A key that is present but empty is read as empty instead of as the fallback, so the default
    // is taken again from a fresh GoogleConfig.
    if (c.clientIdSuffix.empty()) c.clientIdSuffix = GoogleConfig().clientIdSuffix;
    c.scope = ini.read("Google", "Scope", c.scope);
    if (c.scope.empty()) c.scope = GoogleConfig().scope;
    c.ownClientId = ini.read("Google", "ClientId");
    const std::string secret = ini.read("Google", "ClientSecret");
    // A client id needs its secret; a secret given alone is still taken.
    if (!c.ownClientId.empty() && secret.empty())
        throw GoogleConfigError(
            "OVAgGoogle.ini: [Google] ClientId is set without its ClientSecret: give both, as "
            "Google shows them for the OAuth client");
    if (!secret.empty()) c.clientSecret = secret;
    using std::chrono::milliseconds, std::chrono::seconds;
    RequestPolicy& r = c.requests;
    r.attempts = static_cast<int>(boundedNumber(ini, "RetryAttempts", r.attempts, 1, 10));
    r.firstDelay =
        milliseconds(boundedNumber(ini, "RetryFirstDelayMs", r.firstDelay.count(), 1, 60'000));
    // Keeps the delay cap from falling below a first delay that may be set as high as 60000 ms.
    r.maxDelay = std::max(r.maxDelay, r.firstDelay);
    r.waitBudget =
        seconds(boundedNumber(ini, "RetryWaitSeconds", r.waitBudget.count() / 1000, 0, 600));
    r.minInterval =
        milliseconds(boundedNumber(ini, "RequestIntervalMs", r.minInterval.count(), 0, 60'000));
    r.writeTimeout =
        seconds(boundedNumber(ini, "WriteTimeoutSeconds", r.writeTimeout.count() / 1000, 1, 600));
    c.recurrenceHorizonDays = static_cast<int>(
        boundedNumber(ini, "RecurrenceHorizonDays", c.recurrenceHorizonDays, 1, 3650));
    return c;
}

}  // namespace ovag
