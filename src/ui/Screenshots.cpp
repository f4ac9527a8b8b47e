/*
 * Produces the screenshot set. Shooter shows a widget, lets the event loop lay it out, grabs it
 * into a PNG named after the shot, prints the path to out and hides the widget again, remembering
 * any save that failed. renderScreenshots builds each dialog in its own scope with sample data,
 * steps the security dialog through its cards by index and fills the trash and list dialogs
 * directly, so no request or user input is needed. A QApplication must exist before the call,
 * since widgets are created.
 */
#include "ui/Screenshots.h"

#include <QApplication>
#include <QDir>
#include <QStyleFactory>
#include <QWidget>
#include <ostream>

#include "cloud/CloudState.h"
#include "ui/AuthWaitDialog.h"
#include "ui/CestinoGoogleDlg.h"
#include "ui/CloudSicurezza.h"
#include "ui/GoogleListaAg.h"
#include "ui/GoogleManualAuth.h"
#include "ui/LoginCloud.h"

namespace ovag::ui {
namespace {

class Shooter {
  public:
    Shooter(QDir dir, std::ostream& out, std::ostream& err) : FDir(dir), FOut(out), FErr(err) {}

    void shot(QWidget& w, const std::string& name) {
        // Showing and processing events before grab applies layouts and pending paints; grab then
        // renders the widget itself rather than the screen.
        w.show();
        QApplication::processEvents();
        const QString path = FDir.filePath(QString::fromStdString(name + ".png"));
        if (w.grab().save(path)) {
            FOut << path.toStdString() << "\n";
        } else {
            FErr << "ovaggoogle-desk: " << path.toStdString() << " could not be written\n";
            FFailed = true;
        }
        // Hiding after each shot keeps finished dialogs from staying on screen while the next one
        // is shown.
        w.hide();
    }
    bool failed() const { return FFailed; }

  private:
    QDir FDir;
    std::ostream& FOut;
    std::ostream& FErr;
    bool FFailed = false;
};

std::unique_ptr<TEvent> sampleEvent(const std::string& id, const std::string& summary,
                                    const std::string& start, const std::string& end) {
    auto e = std::make_unique<TEvent>();
    e->id = id;
    e->summary = summary;
    e->startdateTime = start;
    e->enddateTime = end;
    // The sample rows carry the cancelled status, which is the status the trash dialog is given
    // here.
    e->status = "cancelled";
    return e;
}

}  // namespace

int renderScreenshots(const std::string& directory, std::ostream& out, std::ostream& err) {
    QDir dir(QString::fromStdString(directory));
    // mkpath(".") creates the directory and any missing parents; on failure the function returns 1
    // before any dialog is built.
    if (!dir.mkpath(".")) {
        err << "ovaggoogle-desk: " << directory << " cannot be made\n";
        return 1;
    }
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    Shooter shooter(dir, out, err);
    // Swallows every message and answers every question with no, so no message box can appear and
    // block the run.
    const DialogMessages silent{[](const std::string&) {},
                                [](const std::string&) { return false; }};

    {
        // true makes the remember box visible for the shot.
        TLoginCloudDlg login(true);
        login.Edit1->setText("mario.rossi");
        shooter.shot(login, "login-cloud");
    }
    {
        // No request is sent: the dialog opens on its first card and the cards are set here.
        TCloudState cloud(QDir::tempPath().toStdString() + "/");
        TCloudSicurezzaDlg security(cloud, false, silent);
        shooter.shot(security, "cloud-security-1-methods");
        DisegnaQR("otpauth://totp/Orvanta%20CLOUD:mario.rossi?secret=JBFHX9CSUMMI2IFV",
                  security.Image1);
        security.HTMLabel2->setText("JBFHX9CSUMMI2IFV");
        // Card indices 1 to 4 match the numbers in the file names that follow; index 0 was shot
        // first.
        security.CardPanel1->setCurrentIndex(1);
        shooter.shot(security, "cloud-security-2-app");
        security.CardPanel1->setCurrentIndex(2);
        shooter.shot(security, "cloud-security-3-sms");
        security.CardPanel1->setCurrentIndex(3);
        shooter.shot(security, "cloud-security-4-password");
        // The radio buttons are enabled and one is checked before the device card is shown.
        security.RadioButtonApp->setEnabled(true);
        security.RadioButtonSMS->setEnabled(true);
        security.RadioButtonApp->setChecked(true);
        security.CardPanel1->setCurrentIndex(4);
        shooter.shot(security, "cloud-security-5-device");
        security.EditDescr->setText("studio-reception");
        security.PanelUser->setVisible(true);
        security.cxButton5->setText("Conferma");
        security.Label15->setText("Codice di Sicurezza dell'APP");
        shooter.shot(security, "cloud-security-5-device-code");
    }
    {
        TDlgCestinoGoogle trash(nullptr, 15, silent);
        trash.addRow(sampleEvent("a1", "Rossi Mario - controllo", "2026-12-14T09:00:00+01:00",
                                 "2026-12-14T09:30:00+01:00"));
        trash.addRow(sampleEvent("a2", "Bianchi Anna - igiene", "2026-12-15T11:00:00+01:00",
                                 "2026-12-15T12:00:00+01:00"));
        trash.addRow(sampleEvent("a3", "Verdi Luca - prima visita", "2026-12-17T15:30:00+01:00",
                                 "2026-12-17T16:00:00+01:00"));
        // Row index 1 is the second sample row.
        trash.setRowChecked(1, true);
        shooter.shot(trash, "trash");
    }
    {
        TGoogleListaAgDlg list;
        list.Label1->setText("Studio");
        list.Label2->setText("c_3f9a1b7e@group.calendar.google.com");
        list.Button1->setVisible(true);
        list.addCalendar("Studio", "c_3f9a1b7e@group.calendar.google.com");
        list.addCalendar("Igienista", "c_81d0aa42@group.calendar.google.com");
        // Selecting row 0 makes the shot show a highlighted calendar.
        list.ListBox1->setCurrentRow(0);
        shooter.shot(list, "agenda-list");
    }
    {
        TAuthWaitDlg wait(QDir::tempPath().toStdString() + "/ovaggoogle-desk-screenshots");
        shooter.shot(wait, "auth-wait");
    }
    {
        TGoogleAuthDlg manual;
        manual.Edit1->setText(
            "https://accounts.google.com/o/oauth2/auth?response_type=code&client_id=555012340987."
            "apps.googleusercontent.com&redirect_uri=urn:ietf:wg:oauth:2.0:oob");
        shooter.shot(manual, "auth-paste");
    }
    // One failed save fails the whole run, but the remaining shots are still attempted first.
    return shooter.failed() ? 1 : 0;
}

}  // namespace ovag::ui
