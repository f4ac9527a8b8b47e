/*
 * Implements the Interaction port with Qt dialogs. Each prompt wraps its dialog in onGuiThread, so
 * a call from a worker blocks until the modal dialog closes, and the answer is copied into plain
 * values before the dialog is destroyed. Messages and confirmations go through the messages
 * member, the browser through the replaceable openBrowser, and trash dialogs through trashFor.
 * showProgress queues its line without waiting, and requestTermination only sets the flag that
 * terminationRequested() reports.
 */
#include "ui/QtInteraction.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

#include "cloud/CloudRest.h"
#include "ui/AuthWaitDialog.h"
#include "ui/CestinoGoogleDlg.h"
#include "ui/CloudSicurezza.h"
#include "ui/GoogleListaAg.h"
#include "ui/GoogleManualAuth.h"
#include "ui/GuiThread.h"
#include "ui/LoginCloud.h"
#include "ui/UrlProtocol.h"

namespace ovag::ui {

QtInteraction::QtInteraction(TCloudState& cloud, platform::HostWindows* windows)
    : openBrowser([](const std::string& url) {
          QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
      }),
      executable(QCoreApplication::applicationFilePath().toStdString()),
      messages(DialogMessages::boxes(nullptr)),
      FCloud(cloud),
      FWindows(windows ? windows : &FNoWindows) {}

std::string QtInteraction::waitForAuthorisationRedirect(const std::string& authUrl,
                                                        const std::string& scheme) {
    // Capturing by reference holds because onGuiThread does not return before the lambda has
    // finished.
    return onGuiThread([&] {
        // The scheme's handler exists only while the dialog waits, whatever ends the wait.
        const UrlProtocolRegistration protocol(scheme, executable);
        return WaitForAuthCode([&] { openBrowser(authUrl); });
    });
}

std::string QtInteraction::askAuthorisationCode(const std::string& authUrl) {
    return onGuiThread([&] {
        TGoogleAuthDlg dialog;
        dialog.Edit1->setText(QString::fromStdString(authUrl));
        // Cancel yields an empty string, the same as OK with nothing pasted, so the caller cannot
        // tell the two apart.
        if (dialog.exec() != QDialog::Accepted) return std::string();
        return dialog.Edit2->text().toStdString();
    });
}

void QtInteraction::showMessage(const std::string& text) {
    onGuiThread([&] { messages.show(text); });
}

bool QtInteraction::confirm(const std::string& text) {
    return onGuiThread([&] { return messages.confirm(text); });
}

void QtInteraction::copyToClipboard(const std::string& text) {
    onGuiThread([&] { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); });
}

std::optional<CloudLoginAnswer> QtInteraction::askCloudLogin(const std::string& user,
                                                             bool offerRemember) {
    return onGuiThread([&]() -> std::optional<CloudLoginAnswer> {
        TLoginCloudDlg dialog(offerRemember,
                              [this] { FWindows->sendToMainForm(kCloudCredentialsChanged); });
        dialog.Edit1->setText(QString::fromStdString(user));
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        // The answer is read out of the widgets before the dialog goes out of scope.
        return CloudLoginAnswer{dialog.Edit1->text().toStdString(),
                                dialog.Password->text().toStdString(),
                                dialog.CBricorda_usr_cloud->isChecked()};
    });
}

bool QtInteraction::showCloudSecurity(bool deviceRegistration) {
    return onGuiThread([&] {
        TCloudSicurezzaDlg dialog(FCloud, deviceRegistration, messages);
        return dialog.exec() == QDialog::Accepted;
    });
}

// Not wrapped in onGuiThread: it runs on the calling thread, which must be the GUI thread, as it
// is when the association dialog calls it.
void QtInteraction::openTrash(QWidget* parent, const std::string& calendarId,
                              const std::string& accessToken, int interv,
                              const std::string& calendarName) {
    // With trashFor unset the dialog is handed a null trash.
    TDlgCestinoGoogle dialog(trashFor ? trashFor(calendarId, accessToken) : nullptr, interv,
                             messages, parent, calendarName);
    dialog.exec();
}

AssociationChoice QtInteraction::chooseAgendaCalendar(const AgendaAssociation& question) {
    return onGuiThread([&] {
        TGoogleListaAgDlg dialog([&](QWidget* parent, const std::string& id) {
            std::string name;
            // Linear search for the id; with duplicate ids the last summary wins, and an unknown
            // id leaves the name empty, so the title falls back to the id.
            for (const auto& [summary, calendar] : question.calendars)
                if (calendar == id) name = summary;
            openTrash(parent, id, question.accessToken, question.interv, name);
        });
        dialog.Access = question.accessToken;
        dialog.Interv = question.interv;
        for (const auto& [summary, id] : question.calendars) dialog.addCalendar(summary, id);
        dialog.Label1->setText(QString::fromStdString(question.agenda));
        dialog.Label2->setText(QString::fromStdString(question.boundId));
        dialog.Button1->setVisible(question.bound);
        const int result = dialog.exec();
        // The raw exec() result is passed on unchanged together with the selected id.
        return AssociationChoice{result, dialog.selectedId()};
    });
}

void QtInteraction::showProgress(const std::string& text) {
    // With no progress receiver the line is dropped.
    if (!progress) return;
    // A hint need not wait for anything: queued, the pass goes on at once.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [show = progress, line = QString::fromStdString(text)] { show(line); },
        Qt::QueuedConnection);
}

void QtInteraction::requestTermination(const std::string& reason) {
    // The job in progress ends on its own (the cloud refused it); the tool then exits with a
    // failure. Quitting the event loop here would leave the worker's next prompt unanswered.
    FTerminationRequested = true;
    showMessage(reason);
}

}  // namespace ovag::ui
