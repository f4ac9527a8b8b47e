// `ovaggoogle-desk authorize`: Google's page in the browser for a request with its own state and
// PKCE verifier, redirected to a listener on 127.0.0.1 that the wait dialog serves (the way
// Google lets a desktop program be answered today). The answer is checked against the request's
// state, the code stored with its redirect and verifier, and the computer logged in once.
#pragma once

#include "sync/GoogleAuthorization.h"
#include "sync/GoogleConfig.h"
#include "ui/QtInteraction.h"

namespace ovag::ui {

// Runs on the worker; the dialog on the GUI thread. True when a code was stored and Google let
// this computer log in with it.
bool authorizeInBrowser(GoogleAuthorization& auth, const GoogleConfig& google,
                        const EngineEnvironment& env, QtInteraction& user);

}  // namespace ovag::ui
