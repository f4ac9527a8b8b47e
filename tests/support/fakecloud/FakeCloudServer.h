// A fake of the cloud database service over real HTTP on 127.0.0.1 (port chosen by the OS), for
// tests. It serves the service's endpoints under "/api/", checks each request the way the
// service does — the access key in "Authorization", "Content-Type", a compact JSON object with
// "identifier", the credentials as Base64 in "user_cloud_b64" / "pwd_cloud_b64" — records it,
// and answers either the next reply a test queued for that path or the service's usual answer:
//   configurazioni_cloud/show.json  codice 1 with the configuration and the account when the
//                                   credentials are the account's and the id is known; codice
//                                   11 for other credentials, 12 for an unknown id
//   account_cloud/accedi.json       codice 1 with the account and its configurations (array)
//   the other account_cloud/ endpoints  codice 1 with the data the endpoint gives
// A request that breaks the protocol is answered with HTTP 400 and codice 99, and its
// `problem` says what was wrong.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace ovag::fakecloud {

using Json = nlohmann::ordered_json;

inline constexpr const char* kAccessKey = "ERduHjW3jOo3Dq3Rx6Kk2Co8Ae8Tm4Bz2Yo3EmJ";

// One request as it came.
struct CloudRequest {
    std::string path;  // under "/api/" without that prefix ("configurazioni_cloud/show.json"),
                       // any other path whole ("/altro/x.json")
    std::string authorization;
    std::string contentType;
    std::string body;                     // the bytes received
    Json json;                            // the parsed body (null when it was not JSON)
    std::optional<std::string> user;      // "user_cloud_b64" decoded
    std::optional<std::string> password;  // "pwd_cloud_b64" decoded
    std::string problem;                  // "" when the request kept to the protocol
};

class FakeCloudServer {
  public:
    FakeCloudServer();
    ~FakeCloudServer();
    FakeCloudServer(const FakeCloudServer&) = delete;
    FakeCloudServer& operator=(const FakeCloudServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT/api/": the service's base URL.
    std::string baseUrl() const;
    // "http://127.0.0.1:PORT"
    std::string origin() const;

    // The next request of `path` is answered with `reply` (replies queue up per path, in
    // order); after the queue, the usual answer.
    void reply(const std::string& path, const Json& reply);
    // The same with a code and a message.
    void replyCode(const std::string& path, int codice, const std::string& message = "");
    // The same with a body sent as it stands (empty, not JSON…).
    void replyText(const std::string& path, const std::string& text);

    // The account whose credentials the usual answers accept, and its account object.
    void setAccount(const std::string& user, const std::string& password,
                    const Json& accountObject);
    // A configuration ("ConfigurazioniCloud" object) given for id `id`.
    void addConfiguration(const std::string& id, const Json& configuration);

    std::vector<CloudRequest> requests() const;
    void clearRequests();

  private:
    void handle(const httplib::Request& req, httplib::Response& res);
    Json usualAnswer(const CloudRequest& request);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::map<std::string, std::deque<std::string>> scripted_;
    std::vector<CloudRequest> log_;
    std::string user_, password_;
    Json account_ = Json::object();
    std::vector<std::pair<std::string, Json>> configurations_;
};

}  // namespace ovag::fakecloud
