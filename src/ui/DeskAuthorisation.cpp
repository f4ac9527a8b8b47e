#include "ui/DeskAuthorisation.h"

#include <chrono>
#include <optional>

#include "net/LoopbackRedirect.h"
#include "service/PassLock.h"
#include "sync/AuthorisationRequest.h"
#include "ui/AuthWaitDialog.h"
#include "ui/GuiThread.h"
#include "ui/RedirectHandOver.h"

namespace ovag::ui {
namespace {

// How long a browser may take to send its request once connected.
constexpr std::chrono::seconds kRequestWait{5};
// How long storing the code waits for a pass of the service to end.
constexpr std::chrono::minutes kPassWait{2};

std::string page(const std::string& title, const std::string& text) {
    QString escaped = QString::fromStdString(text).toHtmlEscaped();
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>OVAgGoogle - " + title +
           "</title></head><body><h1>" + title + "</h1><p>" + escaped.toStdString() +
           "</p></body></html>";
}

}  // namespace

bool authorizeInBrowser(GoogleAuthorization& auth, const GoogleConfig& google,
                        const EngineEnvironment& env, QtInteraction& user) {
    AuthorisationRequest request;
    std::string answer;
    const bool answered = onGuiThread([&] {
        net::LoopbackRedirectListener listener;
        request = AuthorisationRequest::make(google, listener.redirectUri());
        TAuthWaitDlg dialog(redirectSocketPath());
        // Google's answer: the browser's request of "/?…" on the listener. Anything else a
        // browser asks there (a favicon) is answered "not found" and waited past.
        dialog.waitAlsoOn(listener.descriptor(), [&]() -> std::optional<std::string> {
            std::optional<net::LoopbackRequest> asked = listener.accept(kRequestWait);
            if (!asked) return std::nullopt;
            const std::string& target = asked->target();
            if (asked->method() != "GET" || !target.starts_with("/?")) {
                asked->answer(404, page("404", "Not Found"));
                return std::nullopt;
            }
            const RedirectAnswer r = readRedirect(target, request.state);
            switch (r.kind) {
                case RedirectAnswer::Kind::Unreadable:
                    asked->answer(404, page("404", "Not Found"));
                    return std::nullopt;
                case RedirectAnswer::Kind::Code:
                    asked->answer(
                        200, page("Autorizzazione ricevuta", "Si può chiudere questa finestra."));
                    break;
                case RedirectAnswer::Kind::Refused:
                    asked->answer(400, page("Autorizzazione annullata", r.reason));
                    break;
            }
            return listener.redirectUri() + target.substr(1);
        });
        user.openBrowser(request.url);
        if (dialog.exec() != QDialog::Accepted) return false;
        answer = dialog.FResult->text().toStdString();
        return true;
    });
    if (!answered) return false;
    const RedirectAnswer r = readRedirect(answer, request.state);
    if (r.kind != RedirectAnswer::Kind::Code) {
        env.log("Autorizzazione Google non registrata: " + r.reason);
        user.showMessage("Autorizzazione Google non registrata: " + r.reason);
        return false;
    }
    // Stored and exchanged while no pass of the service runs: a code is good for one exchange,
    // and a pass must not meet it half-written.
    service::PassLock lock(env.applicationDirectory + "ZazariSync.pid");
    if (!lock.acquireWithin(kPassWait)) {
        user.showMessage(
            "Autorizzazione Google non registrata: un passaggio del servizio non è terminato "
            "entro 2 minuti; ripetere l'autorizzazione");
        return false;
    }
    auth.leggiImpostazioniLogin();
    auth.storeAuthorizationCode(r.code, request.redirectUri, request.codeVerifier);
    env.log("Autorizzazione Google: nuovo codice registrato (ovaggoogle-desk authorize)");
    auth.ScriviIdPrimary();
    return !auth.AccessToken().empty() && !auth.RefreshToken().empty();
}

}  // namespace ovag::ui
