// The request routine of the cloud database service. Every call goes through ChiamataRest: it
// adds the account credentials (prompting for them when needed), POSTs the JSON document to a
// path of the service's base URL, parses the JSON reply and reacts to its "codice":
//   1            success
//   0 or absent  the reply text goes to the clipboard
//   17           login rejected: new prompt and the request again; the fourth rejection in the
//                life of the process asks the application to end
//   21, 41       security not set up / computer not registered: the security dialog, then the
//                request again with the (possibly changed) credentials
//   18           shown, then the reply is dropped
//   other > 10   shown with its "response_message" (11: the caller asks for new credentials)
// Replies carry "codice", "response_message" and "dati". Secrets travel as Base64 of their
// UTF-8 text in the members ending in "_b64".
//
// The base URL is configuration: OVAgGoogle.ini, [Cloud] BaseUrl (kDefaultCloudBaseUrl when
// absent). A URL with "https" in it goes over TLS with verification, any other over plain HTTP.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "cloud/CloudState.h"

namespace ovag {

inline constexpr const char* kDefaultCloudBaseUrl = "https://cloud.orvanta.it/api/";
// The access key every request carries in its "Authorization" header.
inline constexpr const char* kCloudAccessKey = "ERduHjW3jOo3Dq3Rx6Kk2Co8Ae8Tm4Bz2Yo3EmJ";
// The user name the service admits without a prompt.
inline constexpr const char* kCloudServiceUser = "ewjd_foezq";
// How long the reachability check waits for a TCP connection.
inline constexpr std::chrono::milliseconds kCloudReachTimeout{3000};

// Messages to the host application's main form (both parameters 0): 1146 goes with the
// closing of its splash window before the client shows a message or dialog; 1837 tells it
// that the cloud credentials were confirmed or changed.
inline constexpr unsigned kCloudHostSignal = 1146;          // 0x047A
inline constexpr unsigned kCloudCredentialsChanged = 1837;  // 0x072D

// The service answered with an empty body.
class CloudServerError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Sends `body` to `path` (a path on UrlCloud, or a whole URL when it starts with "http").
// With `addCredentials` the routine puts "user_cloud_b64" and "pwd_cloud_b64" into the body,
// prompting for them first unless the user is the service user or remembered credentials are
// held; it always puts "identifier". `reply` gets the parsed reply, or nothing when the reply
// is not JSON or was dropped; it is left untouched when nothing was sent (service unreachable,
// prompt cancelled). Raises CloudServerError("errore del server Cloud") on an empty reply and
// net::TransportError when no reply came.
void ChiamataRest(TCloudState& state, const std::string& path, CloudJson& body, bool addCredentials,
                  std::optional<CloudJson>& reply);

// Sets UrlCloud to the configured base URL and tells whether its host accepts a TCP connection
// within kCloudReachTimeout.
bool CloudRaggiungibile(TCloudState& state);

// The login prompt, pre-filled with UtenteCloud. On OK stores the entered user and password
// and reports the remember box; false on cancel or when user or password is empty.
bool RichiediLoginCloud(TCloudState& state, bool& remember);

// The security dialog, on device registration or its first card; true when it closed with OK.
bool MostraSicurezzaCloud(TCloudState& state, bool deviceRegistration);

// The base URL of the service as configured in OVAgGoogle.ini of `applicationDirectory`,
// ending in "/".
std::string cloudBaseUrl(const std::string& applicationDirectory);

// "codice" of a reply: an integer or a text holding one; 0 when absent or anything else.
int codiceRisposta(const CloudJson& reply);
// "response_message" of a reply as text; "" when absent.
std::string messaggioRisposta(const CloudJson& reply);

// A copy of `doc` with the values of every member ending in "_b64" or naming a password
// ("pwd", "password" in its name) replaced by "***", at any depth.
CloudJson maskedForTrace(const CloudJson& doc);

}  // namespace ovag
