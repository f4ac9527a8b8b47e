#include "sync/GoogleConfig.h"

#include <vector>

#include "net/PlainHttpPolicy.h"
#include "settings/ServiceIni.h"

namespace ovag {
namespace {

std::string checkedBaseUrl(const IniDocument& ini, const char* key, const std::string& fallback) {
    std::string url = ini.read("Google", key, fallback);
    if (url.empty()) return fallback;
    const bool schemeOk = url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
    const std::size_t hostStart = url.find("://") + 3;
    if (!schemeOk || hostStart >= url.size() || url[hostStart] == '/' ||
        url.find_first_of(" \t\r\n?#") != std::string::npos)
        throw GoogleConfigError("OVAgGoogle.ini: [Google] " + std::string(key) + "=" + url +
                                " is not an http(s) base URL such as https://www.googleapis.com/");
    if (net::travelsInClear(url))
        throw GoogleConfigError("OVAgGoogle.ini: [Google] " + std::string(key) + "=" + url +
                                " is plain http to another computer: Google's tokens would "
                                "travel unencrypted. Use https (plain http is accepted only to "
                                "this computer: localhost, 127.0.0.1, ::1)");
    if (url.back() != '/') url += '/';
    return url;
}

}  // namespace

std::string ReverseDottedName(const std::string& text) {
    std::vector<std::string> labels;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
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
    return ReverseDottedName(clientId()) + ":/auth";
}

GoogleConfig GoogleConfig::load(const std::string& directory) {
    GoogleConfig c;
    const IniDocument ini = serviceIni(directory).load();
    c.apiBaseUrl = checkedBaseUrl(ini, "ApiBaseUrl", c.apiBaseUrl);
    c.oauthBaseUrl = checkedBaseUrl(ini, "OAuthBaseUrl", c.oauthBaseUrl);
    c.clientIdSuffix = ini.read("Google", "ClientIdSuffix", c.clientIdSuffix);
    if (c.clientIdSuffix.empty()) c.clientIdSuffix = GoogleConfig().clientIdSuffix;
    c.scope = ini.read("Google", "Scope", c.scope);
    if (c.scope.empty()) c.scope = GoogleConfig().scope;
    return c;
}

}  // namespace ovag
