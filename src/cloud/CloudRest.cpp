/*
 * Sends JSON requests to the cloud service and reacts to the numeric code in each reply. request
 * first requires the configured base URL to be encrypted or local and reachable, prompts for
 * credentials unless they are remembered, and refuses to resend a pair the service already
 * rejected. It then posts the body and branches on the code: a login failure prompts again and
 * retries recursively up to a limit, a security code opens a dialog and resends, and other errors
 * are shown. Traces go through maskedForTrace, so passwords and base64 fields appear as ***.
 */
#include "cloud/CloudRest.h"

#include <cstdint>
#include <limits>

#include "base/Encoding.h"
#include "base/Text.h"
#include "cloud/CloudCredentials.h"
#include "net/HttpsRequest.h"
#include "net/PlainHttpPolicy.h"
#include "net/TcpReach.h"
#include "settings/DiagnosticLog.h"
#include "settings/ServiceIni.h"

namespace ovag {
namespace {

constexpr const char* kHostApplicationClass = "TOrvantaeWnd";
constexpr const char* kSplashClass = "TSplash";

bool hostApplicationRunning(TCloudState& state) {
    return state.hostWindows().windowExists(kHostApplicationClass);
}

// Closes the host's splash window and tells its main form that the cloud client needs the
// user, so that a dialog is not hidden behind them.
void signalHost(TCloudState& state) {
    state.hostWindows().sendToWindowClass(kSplashClass, platform::kWmClose);
    state.hostWindows().sendToMainForm(kCloudHostSignal);
}

void putCredentials(CloudJson& body, const TCloudState& state) {
    body["user_cloud_b64"] = base64Encode(state.UtenteCloud, true);
    body["pwd_cloud_b64"] = base64Encode(state.PasswordCloud, true);
}

// The check ignores letter case, so "Pwd_Cloud" and "user_cloud_b64" both match, and both
// credential fields are masked.
bool secretKey(const std::string& key) {
    const std::string k = lowerAscii(key);
    return k.ends_with("_b64") || k.find("pwd") != std::string::npos ||
           k.find("password") != std::string::npos;
}

std::string indented(const CloudJson& doc) {
    // The replace handler substitutes invalid UTF-8 instead of throwing, so tracing never aborts a
    // request.
    return maskedForTrace(doc).dump(2, ' ', false, CloudJson::error_handler_t::replace);
}

void trace(TCloudState& state, const std::string& url, const CloudJson& body,
           const std::optional<CloudJson>& reply) {
    // RichiestaTraccia is a callback; when it is unset, tracing is off and nothing is formatted.
    if (!state.RichiestaTraccia) return;
    state.RichiestaTraccia("-------  chiamata rest ----------------");
    state.RichiestaTraccia(url);
    state.RichiestaTraccia(indented(body));
    state.RichiestaTraccia("-------  risposta rest ----------------");
    state.RichiestaTraccia(reply ? indented(*reply) : std::string());
}

// One request with its reactions. `enteredRemember`: the user has just entered new
// credentials for this request (the retry after a rejected login), so the prompt of step 2 is
// answered by that entry instead of being shown a second time.
void request(TCloudState& state, const std::string& path, CloudJson& body, bool addCredentials,
             std::optional<CloudJson>& reply, const bool* enteredRemember) {
    // This also refreshes UrlCloud; an unreachable or refused URL returns with `reply` unchanged.
    if (!CloudRaggiungibile(state)) return;

    bool notify = false;
    if (addCredentials) {
        // Remembered credentials are sent without a prompt, and so is the kCloudServiceUser
        // account.
        const bool remembered =
            !state.UtenteCloud.empty() && !state.PasswordCloud.empty() && state.RicordaLogin;
        if (state.UtenteCloud != kCloudServiceUser && !remembered) {
            bool remember = false;
            // On the retry after code 17, the remember choice of the fresh entry is used instead
            // of showing a second prompt.
            if (enteredRemember) {
                remember = *enteredRemember;
            } else if (!RichiediLoginCloud(state, remember)) {
                return;
            }
            notify = remember;
            // While the host application runs, a later code 1 notifies it; otherwise the entered
            // pair is written to config.ini right away.
            if (hostApplicationRunning(state)) {
                notify = true;
            } else {
                SalvaCredenzialiCloud(state);
            }
        }
        putCredentials(body, state);
    }

    if (addCredentials && state.refusedBefore(state.UtenteCloud, state.PasswordCloud)) {
        // Cleared, they are read again from config.ini next time: new ones there are sent.
        if (state.tellRefusal())
            state.interaction().showMessage(
                "Credenziali del cloud di " + state.UtenteCloud +
                " rifiutate dal servizio: non vengono inviate di nuovo finché non cambiano "
                "(OVAgGoogleSvc config cloud-login UTENTE)");
        state.UtenteCloud.clear();
        state.PasswordCloud.clear();
        reply.reset();
        return;
    }
    // Saved before posting, because the retry below may replace the state's credentials and any
    // refusal must be recorded against the pair actually sent.
    const std::string sentUser = state.UtenteCloud, sentPassword = state.PasswordCloud;
    // A full URL is used as it is; otherwise path is appended to the base URL, which cloudBaseUrl
    // always ends with '/'.
    const std::string url = path.starts_with("http") ? path : state.UrlCloud + path;
    body["identifier"] = state.IdentificativoPC;
    const std::string text = body.dump(-1, ' ', false, CloudJson::error_handler_t::replace);

    net::TCoreCloudHeaders headers;
    net::AddHeader(headers, "Authorization", std::string(kCloudAccessKey) + "\r\n");
    net::AddHeader(headers, "Content-Type", "application/json");
    net::HttpsRequest rest;
    std::string answer;
    const std::string host = net::ExtractServer(url);
    const std::string target = net::RemoveServer(url);
    // Any URL containing "https" is posted over TLS; every other URL goes out as plain HTTP.
    if (url.find("https") != std::string::npos) {
        rest.HttpsPost(host, target, headers, text, answer);
    } else {
        rest.HttpPost(host, target, headers, text, answer);
    }
    // An empty answer is the only failure reported by an exception; an answer that is not JSON
    // just clears `reply`.
    if (answer.empty()) throw CloudServerError("errore del server Cloud");

    CloudJson parsed = CloudJson::parse(answer, nullptr, false);
    if (parsed.is_discarded()) {
        reply.reset();
        trace(state, url, body, reply);
        return;
    }
    reply = std::move(parsed);
    Interaction& user = state.interaction();
    const int code = codiceRisposta(*reply);
    // Codes 11 and 17 mark the sent pair as refused, so the next request with that same pair stops
    // before posting.
    if (addCredentials && (code == 11 || code == 17)) state.rememberRefusal(sentUser, sentPassword);
    // Code 0 also covers a reply with no usable "codice", since codiceRisposta returns 0 then.
    if (code == 0) {
        user.copyToClipboard(answer);
    } else if (code == 17) {
        signalHost(state);
        // The check comes before the increment: starting from 0, three new prompts are allowed,
        // and the fourth code 17 ends the process.
        if (state.TentativiLogin >= 3) {
            user.showMessage("Tentativi di accesso terminati");
            reply.reset();
            user.requestTermination("Tentativi di accesso terminati");
            return;
        }
        ++state.TentativiLogin;
        user.showMessage(messaggioRisposta(*reply) + "\r\nEffettua nuovamente il login");
        bool remember = false;
        if (!RichiediLoginCloud(state, remember)) {
            reply.reset();
            return;
        }
        // Recursive retry with the freshly entered pair; its reply replaces this one, and that
        // inner call traces on its own.
        request(state, path, body, true, reply, &remember);
        // On code 1 from the retry, the new pair is either written to config.ini or announced to
        // the running host.
        if (reply && codiceRisposta(*reply) == 1) {
            if (!hostApplicationRunning(state)) {
                SalvaCredenzialiCloud(state);
            } else {
                state.hostWindows().sendToMainForm(kCloudCredentialsChanged);
            }
            user.showMessage("Chiudere orvanta e riavvialo con le nuove credeziali");
        }
    } else if (code == 41 || code == 21) {
        signalHost(state);
        // Code 41 opens the dialog in device-registration form and code 21 in the other form; on
        // success the body is resent without a new prompt.
        if (MostraSicurezzaCloud(state, code == 41)) {
            putCredentials(body, state);  // the dialog may have changed the password
            // addCredentials is false because putCredentials has just filled the body.
            request(state, path, body, false, reply, nullptr);
        } else {
            user.showMessage("Sicurezza CLOUD non definita. Il CLOUD viene disabilitato");
        }
    } else if (code > 10) {
        signalHost(state);
        user.copyToClipboard(answer);
        user.showMessage(messaggioRisposta(*reply));
        if (code == 18) reply.reset();
    } else if (notify && code == 1) {
        state.RicordaLogin = true;
        state.hostWindows().sendToMainForm(kCloudCredentialsChanged);
    }
    trace(state, url, body, reply);
}

}  // namespace

void ChiamataRest(TCloudState& state, const std::string& path, CloudJson& body, bool addCredentials,
                  std::optional<CloudJson>& reply) {
    request(state, path, body, addCredentials, reply, nullptr);
}

std::string cloudBaseUrl(const std::string& applicationDirectory) {
    std::string url = serviceIni(applicationDirectory).read("Cloud", "BaseUrl");
    if (url.empty()) url = kDefaultCloudBaseUrl;
    if (!url.ends_with('/')) url += '/';
    return url;
}

bool CloudRaggiungibile(TCloudState& state) {
    state.UrlCloud = cloudBaseUrl(state.applicationDirectory());
    // Refused before any connection: every request carries the account's password.
    if (net::travelsInClear(state.UrlCloud)) {
        ScriviLogOrStderr(state.applicationDirectory(),
                          "OVAgGoogle.ini: [Cloud] BaseUrl=" + state.UrlCloud +
                              " è http in chiaro verso un altro computer: le credenziali del "
                              "cloud viaggerebbero senza cifratura. Usare https (http solo "
                              "verso questo computer: localhost, 127.0.0.1, ::1)");
        return false;
    }
    // Only a TCP connection within kCloudReachTimeout is tried here; no HTTP exchange happens.
    return net::tcpReachable(state.UrlCloud, kCloudReachTimeout);
}

bool RichiediLoginCloud(TCloudState& state, bool& remember) {
    const std::optional<CloudLoginAnswer> answer =
        state.interaction().askCloudLogin(state.UtenteCloud, hostApplicationRunning(state));
    if (!answer) return false;
    state.UtenteCloud = answer->user;
    state.PasswordCloud = answer->password;
    remember = answer->remember;
    // The state keeps whatever was entered, but the prompt counts as answered only when both
    // fields are filled.
    return !state.UtenteCloud.empty() && !state.PasswordCloud.empty();
}

bool MostraSicurezzaCloud(TCloudState& state, bool deviceRegistration) {
    return state.interaction().showCloudSecurity(deviceRegistration);
}

int codiceRisposta(const CloudJson& reply) {
    if (!reply.is_object()) return 0;
    const auto it = reply.find("codice");
    if (it == reply.end()) return 0;
    // A number outside int is no code ("anything else"): cut down, 4294967297 would read as 1.
    constexpr auto kLow = std::numeric_limits<int>::min(), kHigh = std::numeric_limits<int>::max();
    // Unsigned and signed integers are read separately, so a value above the int64 range is
    // compared as unsigned rather than converted.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        return v <= static_cast<std::uint64_t>(kHigh) ? static_cast<int>(v) : 0;
    }
    if (it->is_number_integer()) {
        const auto v = it->get<std::int64_t>();
        return v >= kLow && v <= kHigh ? static_cast<int>(v) : 0;
    }
    if (it->is_number()) {
        const double v = it->get<double>();
        // A double is truncated toward zero, so 41.9 reads as 41; the open bounds reject any value
        // whose truncation would leave int.
        return v > kLow - 1.0 && v < kHigh + 1.0 ? static_cast<int>(v) : 0;
    }
    if (it->is_string()) {
        try {
            std::size_t used = 0;
            const std::string text = it->get<std::string>();
            const int code = std::stoi(text, &used);
            // A text counts only when the whole of it is read as a number: "17" gives 17, while
            // "17a" gives 0. Out-of-range and non-numeric texts throw from stoi and also end as 0.
            return used == text.size() ? code : 0;
        } catch (const std::exception&) {
        }
    }
    return 0;
}

std::string messaggioRisposta(const CloudJson& reply) {
    if (!reply.is_object()) return {};
    const auto it = reply.find("response_message");
    if (it == reply.end() || it->is_null()) return {};
    // A value that is not a string is returned as its JSON text, so the number 5 becomes "5".
    return it->is_string() ? it->get<std::string>() : it->dump();
}

CloudJson maskedForTrace(const CloudJson& doc) {
    if (doc.is_array()) {
        CloudJson out = CloudJson::array();
        for (const auto& item : doc) out.push_back(maskedForTrace(item));
        return out;
    }
    if (!doc.is_object()) return doc;
    CloudJson out = CloudJson::object();
    for (const auto& [key, value] : doc.items()) {
        // The whole value of a secret key becomes "***", even when it is an object; every other
        // value is masked recursively, through arrays as well.
        out[key] = secretKey(key) ? CloudJson("***") : maskedForTrace(value);
    }
    return out;
}

}  // namespace ovag
