// The cloud security dialog ("Orvanta CLOUD"): activating the two second-factor methods of the
// account (authenticator app, SMS), changing the cloud password, and registering this computer
// with a code of one of the methods. Its OK makes the cloud client send its request again.
#pragma once

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <optional>
#include <string>

#include "cloud/CloudState.h"
#include "cloud/SecuritySteps.h"
#include "ui/DialogMessages.h"

namespace ovag::ui {

// A QR code of `text` with a quiet zone of 4 modules, one pixel per module, black on white;
// a null image when the text cannot be encoded.
QImage qrImage(const std::string& text);
// Shows the QR code of `text` in `image`, stretched over it.
void DisegnaQR(const std::string& text, QLabel* image);
// The name of the account running this program ("Unknown" when it cannot be read).
std::string UtenteWindows();

class TCloudSicurezzaDlg : public QDialog {
  public:
    // Opens on the device registration card (`deviceRegistration`, after it checked which
    // methods the account has) or on the first card. Requests go through `state`.
    TCloudSicurezzaDlg(TCloudState& state, bool deviceRegistration, DialogMessages messages,
                       QWidget* parent = nullptr);

    QStackedWidget* CardPanel1;
    // Card 0.
    QPushButton* Btn2fa;
    QPushButton* Button2;
    QLabel* HTMLabel6;
    QPushButton* cxButton1;
    // Card 1.
    QLabel* Image1;
    QLabel* HTMLabel2;
    QLabel* LabelOtp;
    QLineEdit* Edit2fa;
    QPushButton* cxButton2;
    // Card 2.
    QLabel* Label1;
    QLineEdit* EditCell;
    QPushButton* BtnRegistra;
    QLabel* HTMLabel4;
    QLineEdit* EditOtp;
    QPushButton* cxButton3;
    // Card 3.
    QPushButton* Button3;
    QWidget* PanelPwd;
    QLineEdit* EditPwd1;
    QLineEdit* EditPwd2;
    QPushButton* Button4;
    QPushButton* cxButton4;
    // Card 4.
    QWidget* Panel2fa;
    QRadioButton* RadioButtonApp;
    QRadioButton* RadioButtonSMS;
    QPushButton* BtnSMSNew;
    QWidget* PanelUser;
    QLabel* LabelDescr;
    QLineEdit* EditDescr;
    QPushButton* Button1;
    QLabel* Label15;
    QLineEdit* EditOtp1;
    QPushButton* cxButton5;

    // The authenticator secret the service gave.
    const std::string& secret() const { return Fsecret; }
    // A method was activated during this run of the dialog (the tag of Button2).
    bool methodActivated() const { return FActivated; }

    void VerificaMetodo2fa();

  private:
    // Card 4 after checking the methods, or card 0 when the account has none.
    void showRegistration();
    void MostraRegistrazione();

    void Btn2faClick();
    void cxButton2Click();
    void BtnRegistraClick();
    void cxButton3Click();
    void Button4Click();
    void BtnSMSNewClick();
    void cxButton5Click();
    // Second stage of cxButton5: the code checked, the computer registered; false when the
    // dialog stays open.
    bool register_();
    // Offers the registered account's cloud configuration (its schema's tables decide what);
    // false when its schema could not be reached (the dialog stays).
    bool offerConfiguration(const CloudJson& configuration);

    TCloudState& FState;
    CloudSecuritySteps FSteps{FState};
    DialogMessages FMessages;
    std::string Fsecret;
    bool FActivated = false;
};

}  // namespace ovag::ui
