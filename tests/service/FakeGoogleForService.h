// The fake Google server of the service tests: on loopback, with the service's own OAuth
// client, and the application directory's OVAgGoogle.ini pointing at it (call after
// platform::setApplicationDirectory), so that the daemon never talks to the real one.
#pragma once

#include <memory>
#include <string>

#include "settings/ServiceIni.h"
#include "support/fakegoogle/FakeGoogleServer.h"
#include "sync/GoogleConfig.h"

namespace ovag::test {

inline std::unique_ptr<fakegoogle::FakeGoogleServer> startFakeGoogleForService() {
    fakegoogle::FakeGoogleOptions options;
    options.clientId = GoogleConfig().clientId();
    options.clientSecret = kBuiltInClientSecret;
    auto google = std::make_unique<fakegoogle::FakeGoogleServer>(options);
    serviceIni().write("Google", "ApiBaseUrl", google->baseUrl());
    serviceIni().write("Google", "OAuthBaseUrl", google->baseUrl());
    return google;
}

// An authorisation code `google` accepts for the service's client.
inline std::string acceptedCode(fakegoogle::FakeGoogleServer& google) {
    return google.oauth().issueCode(GoogleConfig().clientId(), google.options().account,
                                    GoogleConfig().redirectUri());
}

}  // namespace ovag::test
