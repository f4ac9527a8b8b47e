/*
 * Runs an HTTP server on a background thread that records every request and answers as the fake
 * cloud service does. Each request is checked in a fixed order and the first broken rule becomes
 * its problem. It is logged, and only a valid request takes the next reply queued for its path. A
 * protocol problem gets HTTP 400, and a path that is neither an endpoint nor queued gets 404.
 * Otherwise the queued text or the usual answer is sent. All test-facing state is shared with the
 * server thread under one mutex.
 */
#include "FakeCloudServer.h"

#include <httplib.h>

#include <chrono>
#include <csignal>
#include <set>
#include <stdexcept>

#include "base/Encoding.h"
#include "support/ListenThread.h"

namespace ovag::fakecloud {
namespace {

constexpr std::string_view kBase = "/api/";

const std::set<std::string>& endpoints() {
    static const std::set<std::string> paths = {
        "configurazioni_cloud/show.json",
        "account_cloud/accedi.json",
        "account_cloud/registra_telefono_otp.json",
        "account_cloud/otp.json",
        "account_cloud/valida_otp.json",
        "account_cloud/nuovo_2fa.json",
        "account_cloud/verifica_2fa.json",
        "account_cloud/verifica_protezioni_abilitate.json",
    };
    return paths;
}

Json coded(int codice, const std::string& message) {
    return Json{{"codice", codice}, {"response_message", message}};
}

// Decodes the Base64 member `key` of `body` into `out`; "" or what is wrong with it.
std::string decodeMember(const Json& body, const char* key, std::optional<std::string>& out) {
    const auto it = body.find(key);
    if (it == body.end()) return "";
    if (!it->is_string()) return std::string(key) + " is not a text";
    const std::string text = it->get<std::string>();
    // Line breaks may only be CR LF after each 76 characters.
    for (std::size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1))
        if (at + 1 >= text.size() || text[at + 1] != '\n' || (at - (at / 78) * 78) != 76)
            return std::string(key) + " has a line break out of place";
    const auto decoded = base64Decode(text);
    if (!decoded) return std::string(key) + " is not Base64";
    out = *decoded;
    return "";
}

}  // namespace

FakeCloudServer::FakeCloudServer() {
    // Writing to a client that already closed its socket would otherwise end the test process with
    // SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    server_ = std::make_unique<httplib::Server>();
    // One request per connection: a kept-alive client connection never holds up the stop.
    server_->set_keep_alive_max_count(1);
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        handle(req, res);
    };
    server_->Post(".*", handler);
    // GET is routed to the handler too, so a wrong method is logged with its problem instead of
    // getting the library's own 404.
    server_->Get(".*", handler);
    // Port 0 is requested, so the OS picks one; a value of zero or below means the bind failed.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake cloud: cannot listen on 127.0.0.1");
    thread_ = ovag::test::listenInBackground(*server_);
}

FakeCloudServer::~FakeCloudServer() {
    // stop() must come first, or the join would wait on a listen loop that never ends.
    server_->stop();
    thread_.join();
}

std::string FakeCloudServer::origin() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string FakeCloudServer::baseUrl() const {
    return origin() + std::string(kBase);
}

void FakeCloudServer::reply(const std::string& path, const Json& reply) {
    replyText(path, reply.dump());
}

void FakeCloudServer::replyCode(const std::string& path, int codice, const std::string& message) {
    reply(path, coded(codice, message));
}

void FakeCloudServer::replyText(const std::string& path, const std::string& text) {
    std::lock_guard lock(mutex_);
    // Each path keeps its own queue, answered oldest first.
    scripted_[path].push_back(text);
}

void FakeCloudServer::setAccount(const std::string& user, const std::string& password,
                                 const Json& accountObject) {
    std::lock_guard lock(mutex_);
    user_ = user;
    password_ = password;
    account_ = accountObject;
}

void FakeCloudServer::addConfiguration(const std::string& id, const Json& configuration) {
    std::lock_guard lock(mutex_);
    configurations_.emplace_back(id, configuration);
}

std::vector<CloudRequest> FakeCloudServer::requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

void FakeCloudServer::clearRequests() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

void FakeCloudServer::handle(const httplib::Request& req, httplib::Response& res) {
    CloudRequest r;
    r.path = req.path.starts_with(kBase) ? req.path.substr(kBase.size()) : req.path;
    r.authorization = req.get_header_value("Authorization");
    r.contentType = req.get_header_value("Content-Type");
    r.body = req.body;
    // Parsing without exceptions marks bad JSON as discarded, and that is stored as null.
    r.json = Json::parse(req.body, nullptr, false);
    if (r.json.is_discarded()) r.json = nullptr;

    const bool endpoint = endpoints().count(r.path) > 0;
    if (req.method != "POST") {
        r.problem = "method " + req.method + " instead of POST";
    } else if (r.authorization != kAccessKey) {
        r.problem = "wrong access key";
    } else if (r.contentType != "application/json") {
        r.problem = "Content-Type " + r.contentType;
    } else if (!r.json.is_object()) {
        r.problem = "the body is not a JSON object";
    } else if (r.json.dump() != r.body) {
        // Json is ordered_json, so dump() keeps the members in received order, and the body must
        // match that compact form byte for byte; any added whitespace fails.
        r.problem = "the body is not compact JSON";
    } else if (!r.json.contains("identifier") || !r.json["identifier"].is_string()) {
        r.problem = "no identifier";
    } else if (std::string p = decodeMember(r.json, "user_cloud_b64", r.user); !p.empty()) {
        r.problem = p;
    } else if (std::string q = decodeMember(r.json, "pwd_cloud_b64", r.password); !q.empty()) {
        r.problem = q;
    } else if (endpoint && (!r.user || !r.password)) {
        r.problem = "no credentials";
    }

    std::optional<std::string> text;
    Json usual;
    {
        std::lock_guard lock(mutex_);
        log_.push_back(r);
        // Logging and taking the queued reply share one lock, so a rejected request leaves the
        // queue untouched.
        if (r.problem.empty()) {
            auto queued = scripted_.find(r.path);
            if (queued != scripted_.end() && !queued->second.empty()) {
                text = queued->second.front();
                queued->second.pop_front();
            }
        }
    }
    // The mutex is already released here, since usualAnswer locks it again and the mutex is not
    // recursive.
    if (!r.problem.empty()) {
        res.status = 400;
        res.set_content(coded(99, "richiesta non valida: " + r.problem).dump(), "application/json");
        return;
    }
    // A queued reply is still sent for a path that is not an endpoint.
    if (!text && !endpoint) {
        res.status = 404;
        res.set_content(coded(44, "percorso sconosciuto: " + r.path).dump(), "application/json");
        return;
    }
    res.status = 200;
    res.set_content(text ? *text : usualAnswer(r).dump(), "application/json");
}

Json FakeCloudServer::usualAnswer(const CloudRequest& r) {
    std::lock_guard lock(mutex_);
    // A missing credential is nullopt and never equals the stored text; an empty user_ means no
    // account was set, so every request is rejected.
    const bool known = r.user == user_ && r.password == password_ && !user_.empty();
    if (!known) return coded(11, "Credenziali non valide");
    if (r.path == "configurazioni_cloud/show.json") {
        const auto id = r.json.find("id_configurazione");
        // A non-string id is compared by its JSON text: 7 looks for configuration "7".
        const std::string wanted = id == r.json.end() ? ""
                                   : id->is_string()  ? id->get<std::string>()
                                                      : id->dump();
        // The first configuration added with a matching id wins.
        for (const auto& [configId, configuration] : configurations_) {
            if (configId != wanted) continue;
            Json answer = coded(1, "");
            answer["dati"] = {{"ConfigurazioniCloud", configuration}, {"AccountCloud", account_}};
            return answer;
        }
        return coded(12, "Configurazione non trovata");
    }
    Json answer = coded(1, "");
    if (r.path == "account_cloud/accedi.json") {
        Json list = Json::array();
        for (const auto& [configId, configuration] : configurations_) list.push_back(configuration);
        answer["dati"] = {{"AccountCloud", account_}, {"ConfigurazioniCloud", list}};
    } else if (r.path == "account_cloud/otp.json") {
        answer["dati"] = "+39 333 0000000";
    } else if (r.path == "account_cloud/nuovo_2fa.json") {
        answer["dati"] = {{"secret", "JBFHX9CSUMMI2IFV"},
                          {"stringa_qr", "otpauth://totp/Cloud?secret=JBFHX9CSUMMI2IFV"}};
    } else if (r.path == "account_cloud/verifica_protezioni_abilitate.json") {
        answer["dati"] = {{"protezione_telefono", "1"}, {"protezione_2fa", "1"}};
    }
    // Endpoints without a case here get codice 1 with no "dati".
    return answer;
}

}  // namespace ovag::fakecloud
