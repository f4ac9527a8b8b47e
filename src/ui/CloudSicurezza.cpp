/*
 * Walks the user through protecting the cloud account and registering this computer, on five cards
 * of a stacked widget. The first card offers two second-factor methods. The authenticator path
 * creates a secret, shows it as text and as a QR code, and verifies a code; the SMS path registers
 * a mobile number and validates the code sent to it. Either success returns to the first card and
 * unlocks Continua. The password card may set a new password. The registration card then names the
 * computer, obtains a code by the chosen method and registers the device through FSteps, possibly
 * offering the cloud configuration afterwards.
 */
#include "ui/CloudSicurezza.h"

#include <qrencode.h>

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <exception>

#include "cloud/CloudSecurity.h"
#include "db/CloudSchema.h"
#include "platform/Host.h"

namespace ovag::ui {
namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// The wide flat blue button across the bottom of each card.
QPushButton* bigButton(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setFlat(true);
    b->setMinimumHeight(40);
    // The button is flat with a stylesheet so the colour fills it, and a disabled button shows a
    // lighter shade.
    b->setStyleSheet(
        "QPushButton { background: #1f6fb5; color: white; font-weight: bold; border: none; }"
        "QPushButton:disabled { background: #9dbcd8; }");
    return b;
}

QLabel* title(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    f.setPixelSize(18);
    l->setFont(f);
    return l;
}

QLabel* para(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    return l;
}

}  // namespace

QImage qrImage(const std::string& text) {
    // Version 0 lets the library pick the smallest code that fits, with low error correction,
    // 8-bit data and case kept. A null result, when the text cannot be encoded, gives a null
    // image.
    QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (code == nullptr) return {};
    // A white margin four modules wide on every side: a 21-module code becomes a 29×29 image, one
    // pixel per module.
    constexpr int kQuiet = 4;
    const int side = code->width + 2 * kQuiet;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1) image.setPixel(x + kQuiet, y + kQuiet, 0);
    // The code is freed after copying, so the returned image holds nothing from the library.
    QRcode_free(code);
    return image;
}

void DisegnaQR(const std::string& text, QLabel* image) {
    // Stretched over the image, module edges kept sharp (a smoothed code scans worse).
    image->setScaledContents(false);
    image->setPixmap(QPixmap::fromImage(
        qrImage(text).scaled(image->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation)));
}

std::string UtenteWindows() {
    const std::string name = platform::userName();
    // An empty name from the platform becomes "Unknown", so the device name field never receives
    // empty text.
    return name.empty() ? "Unknown" : name;
}

TCloudSicurezzaDlg::TCloudSicurezzaDlg(TCloudState& state, bool deviceRegistration,
                                       DialogMessages messages, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      FState(state),
      FMessages(std::move(messages)) {
    setObjectName("TCloudSicurezzaDlg");
    setWindowTitle(QString::fromStdString(toolTitle("Orvanta CLOUD")));
    setFixedSize(487, 465);
    // The white palette needs autofill to paint the dialog background.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    QFont font("Verdana");
    font.setPixelSize(13);
    setFont(font);

    CardPanel1 = new QStackedWidget(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(CardPanel1);

    // Card 0: the two methods.
    auto* card1 = new QWidget;
    {
        auto* l = new QVBoxLayout(card1);
        l->addWidget(title("Proteggi il tuo CLOUD", card1));
        l->addWidget(
            para("Per garantire la sicurezza del tuo CLOUD devi registrare i metodi di "
                 "autenticazione a 2 fattori dei PC che accederanno  al CLOUD. Ogni qualvolta un "
                 "nuovo PC deve accedere al CLOUD andrà autenticato secondo una delle due modalità",
                 card1));
        Btn2fa = new QPushButton("Attiva", card1);
        Button2 = new QPushButton("Attiva", card1);
        // Builds one row per method: the bold name and wrapping text on the left, and its
        // activation button centred vertically on the right.
        const auto method = [&](const QString& name, const QString& text, QPushButton* button) {
            auto* row = new QHBoxLayout;
            auto* col = new QVBoxLayout;
            auto* n = new QLabel(name, card1);
            QFont b = n->font();
            b.setBold(true);
            n->setFont(b);
            col->addWidget(n);
            col->addWidget(para(text, card1));
            row->addLayout(col, 1);
            row->addWidget(button, 0, Qt::AlignVCenter);
            l->addLayout(row);
        };
        method("1) App di autenticazione",
               "Accedi utilizzando il codice di 6 cifre visualizzato nell'App Google "
               "Authenticator (preferita)",
               Btn2fa);
        method("2) SMS su cellulare",
               "Usa codice di sicurezza inviato via SMS su un cellulare certificato", Button2);
        auto* rule = new QFrame(card1);
        rule->setFrameShape(QFrame::HLine);
        l->addWidget(rule);
        HTMLabel6 = para(
            "<i>N.B. Verifica periodicamente queste impostazioni sulla tua Area clienti "
            "(sezione gestisci CLOUD). Puoi effettuare il reset dei PC autorizzati e sapere "
            "l'ultima data di accesso al CLOUD.</i>",
            card1);
        l->addWidget(HTMLabel6);
        l->addStretch();
        cxButton1 = bigButton("Continua", card1);
        // Continua unlocks only after one method has been activated in this run.
        cxButton1->setEnabled(false);
        l->addWidget(cxButton1);
    }
    // Card 1: the authenticator app's QR code.
    auto* card2 = new QWidget;
    {
        auto* l = new QVBoxLayout(card2);
        Image1 = new QLabel(card2);
        Image1->setFixedSize(289, 259);
        l->addWidget(Image1, 0, Qt::AlignHCenter);
        l->addWidget(
            para("Aprire Google Authenticator o una qualsiasi APP a due fattori ed "
                 "inquadrare il QR o digitare manulamente il codice",
                 card2));
        // The %S placeholder is replaced with the secret once the authenticator has been created.
        HTMLabel2 = new QLabel("%S", card2);
        HTMLabel2->setAlignment(Qt::AlignCenter);
        HTMLabel2->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->addWidget(HTMLabel2);
        LabelOtp = new QLabel("Inserisci il codice del'App a due fattori", card2);
        l->addWidget(LabelOtp);
        Edit2fa = new QLineEdit(card2);
        l->addWidget(Edit2fa);
        l->addStretch();
        cxButton2 = bigButton("Conferma", card2);
        cxButton2->setEnabled(false);
        l->addWidget(cxButton2);
    }
    // Card 2: the mobile number for the SMS codes.
    auto* card3 = new QWidget;
    {
        auto* l = new QVBoxLayout(card3);
        l->addWidget(
            para("Inserire il cellulare su cui ricevere gli SMS con i codici di sicurezza", card3));
        auto* row = new QHBoxLayout;
        Label1 = new QLabel("Cellulare", card3);
        EditCell = new QLineEdit(card3);
        EditCell->setPlaceholderText("<cellulare>");
        BtnRegistra = new QPushButton("Invia", card3);
        // Invia and the code field start disabled: the number must be typed and a code requested
        // before a code can be entered.
        BtnRegistra->setEnabled(false);
        row->addWidget(Label1);
        row->addWidget(EditCell, 1);
        row->addWidget(BtnRegistra);
        l->addLayout(row);
        HTMLabel4 = para(
            "Attendere l'SMS quindi Inserire il codice di sicurezza ricevuto via cellulare", card3);
        // Shown only after the number has been accepted and a code sent.
        HTMLabel4->setVisible(false);
        l->addWidget(HTMLabel4);
        EditOtp = new QLineEdit(card3);
        EditOtp->setPlaceholderText("<codice>");
        EditOtp->setEnabled(false);
        l->addWidget(EditOtp);
        l->addStretch();
        cxButton3 = bigButton("Conferma", card3);
        cxButton3->setEnabled(false);
        l->addWidget(cxButton3);
    }
    // Card 3: the optional password change.
    auto* card4 = new QWidget;
    {
        auto* l = new QVBoxLayout(card4);
        l->addWidget(title("Cambia Password", card4));
        l->addWidget(
            para("Puoi cambiare la password di accesso al CLOUD.\n\nN.B. Il cambio "
                 "password è opzionale",
                 card4));
        Button3 = new QPushButton("Cambia", card4);
        l->addWidget(Button3, 0, Qt::AlignLeft);
        PanelPwd = new QWidget(card4);
        auto* g = new QVBoxLayout(PanelPwd);
        g->addWidget(new QLabel("Nuova Password", PanelPwd));
        auto* row = new QHBoxLayout;
        EditPwd1 = new QLineEdit(PanelPwd);
        Button4 = new QPushButton("G", PanelPwd);
        Button4->setToolTip("Genera Password");
        row->addWidget(EditPwd1, 1);
        row->addWidget(Button4);
        g->addLayout(row);
        g->addWidget(new QLabel("Ripeti Password", PanelPwd));
        EditPwd2 = new QLineEdit(PanelPwd);
        g->addWidget(EditPwd2);
        // Hidden until Cambia is pressed; if it stays hidden, EditPwd1 remains empty, and that
        // empty text is what registerDevice receives.
        PanelPwd->setVisible(false);
        l->addWidget(PanelPwd);
        l->addStretch();
        cxButton4 = bigButton("Continua", card4);
        // Continua starts enabled because the change is optional; the repeat field then disables
        // it while the two passwords differ.
        l->addWidget(cxButton4);
    }
    // Card 4: registering this computer.
    auto* card5 = new QWidget;
    {
        auto* l = new QVBoxLayout(card5);
        l->addWidget(title("Proteggi il tuo CLOUD", card5));
        l->addWidget(
            para("l'Accesso al CLOUD è consentito solo a PC precedentemente autorizzati "
                 "con metodo a due fattori",
                 card5));
        auto* sub = new QLabel("Registra Dispositivo", card5);
        QFont b = sub->font();
        b.setBold(true);
        sub->setFont(b);
        l->addWidget(sub);
        l->addWidget(
            para("Assegnare un nome al PC ed effettuare la richiesta del codice di "
                 "sicurezza secondo uno dei due metodi di autenticazione a due fattori",
                 card5));
        Panel2fa = new QWidget(card5);
        auto* p = new QVBoxLayout(Panel2fa);
        RadioButtonApp =
            new QRadioButton("Utilizza App Zazari Authenticator o altra App 2 fattori", Panel2fa);
        RadioButtonSMS =
            new QRadioButton("Utilizza SMS tramite il cellulare certificato", Panel2fa);
        // Only VerificaMetodo2fa enables the radios, based on the methods known to be active.
        RadioButtonApp->setEnabled(false);
        RadioButtonSMS->setEnabled(false);
        BtnSMSNew = new QPushButton("Reinvia", Panel2fa);
        // Shown only after a first SMS has been sent from this card.
        BtnSMSNew->setVisible(false);
        p->addWidget(RadioButtonApp);
        auto* smsRow = new QHBoxLayout;
        smsRow->addWidget(RadioButtonSMS, 1);
        smsRow->addWidget(BtnSMSNew);
        p->addLayout(smsRow);
        l->addWidget(Panel2fa);
        PanelUser = new QWidget(card5);
        auto* u = new QVBoxLayout(PanelUser);
        LabelDescr = new QLabel("Nome di Registrazione del PC", PanelUser);
        u->addWidget(LabelDescr);
        auto* descrRow = new QHBoxLayout;
        EditDescr = new QLineEdit(PanelUser);
        Button1 = new QPushButton("U", PanelUser);
        Button1->setToolTip("Genera Password");
        descrRow->addWidget(EditDescr, 1);
        descrRow->addWidget(Button1);
        u->addLayout(descrRow);
        Label15 = new QLabel("Codice di Sicurezza", PanelUser);
        u->addWidget(Label15);
        EditOtp1 = new QLineEdit(PanelUser);
        EditOtp1->setPlaceholderText("<codice>");
        u->addWidget(EditOtp1);
        // The user panel's visibility records the card's step: hidden while a method is chosen,
        // shown while the name and code are entered.
        PanelUser->setVisible(false);
        l->addWidget(PanelUser);
        l->addStretch();
        cxButton5 = bigButton("Continua", card5);
        l->addWidget(cxButton5);
    }
    // This order fixes the indices 0 to 4 that the handlers switch to.
    for (QWidget* card : {card1, card2, card3, card4, card5}) CardPanel1->addWidget(card);

    connect(Btn2fa, &QPushButton::clicked, this, [this] { Btn2faClick(); });
    // SMS activation has no preparation step, so its button opens the number card directly.
    connect(Button2, &QPushButton::clicked, this, [this] { CardPanel1->setCurrentIndex(2); });
    connect(cxButton1, &QPushButton::clicked, this, [this] { CardPanel1->setCurrentIndex(3); });
    connect(cxButton4, &QPushButton::clicked, this, [this] { showRegistration(); });
    connect(Edit2fa, &QLineEdit::textChanged, this,
            [this](const QString& t) { cxButton2->setEnabled(!t.isEmpty()); });
    connect(cxButton2, &QPushButton::clicked, this, [this] { cxButton2Click(); });
    connect(EditCell, &QLineEdit::textChanged, this,
            [this](const QString& t) { BtnRegistra->setEnabled(!t.isEmpty()); });
    connect(BtnRegistra, &QPushButton::clicked, this, [this] { BtnRegistraClick(); });
    // One handler for the three code fields: it looks at EditOtp whichever changed.
    for (QLineEdit* e : {EditOtp, EditDescr, EditOtp1})
        connect(e, &QLineEdit::textChanged, this,
                [this] { cxButton3->setEnabled(!EditOtp->text().isEmpty()); });
    connect(cxButton3, &QPushButton::clicked, this, [this] { cxButton3Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] {
        Button3->setVisible(false);
        PanelPwd->setVisible(true);
        EditPwd1->setFocus();
    });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    // Continua is enabled while the two password fields match; the check runs when the repeat
    // field changes.
    connect(EditPwd2, &QLineEdit::textChanged, this,
            [this] { cxButton4->setEnabled(EditPwd1->text() == EditPwd2->text()); });
    for (QRadioButton* r : {RadioButtonApp, RadioButtonSMS})
        connect(r, &QRadioButton::clicked, this, [this] { cxButton5->setEnabled(true); });
    connect(Button1, &QPushButton::clicked, this,
            [this] { EditDescr->setText(q(UtenteWindows())); });
    connect(BtnSMSNew, &QPushButton::clicked, this, [this] { BtnSMSNewClick(); });
    connect(cxButton5, &QPushButton::clicked, this, [this] { cxButton5Click(); });

    CardPanel1->setCurrentIndex(0);
    // Opening for device registration skips straight past the methods and password cards.
    if (deviceRegistration) showRegistration();
}

void TCloudSicurezzaDlg::Btn2faClick() {
    // If no authenticator is made, the dialog stays on the methods card.
    const std::optional<NewAuthenticator> made = FSteps.newAuthenticator();
    if (!made) return;
    Fsecret = made->secret;
    QString caption = HTMLabel2->text();
    // The replacement happens only while the placeholder is still in the caption.
    if (caption.contains("%S", Qt::CaseInsensitive)) {
        caption.replace("%S", q(Fsecret), Qt::CaseInsensitive);
        HTMLabel2->setText(caption);
    }
    DisegnaQR(made->qrText, Image1);
    CardPanel1->setCurrentIndex(1);
}

void TCloudSicurezzaDlg::cxButton2Click() {
    // A wrong code leaves the user on the QR card to try again.
    if (!FSteps.verifyAuthenticator(Fsecret, Edit2fa->text().toStdString())) return;
    // The disabled Attivata button is later read back by VerificaMetodo2fa as the sign that this
    // method is active.
    Btn2fa->setText("Attivata");
    Btn2fa->setEnabled(false);
    FActivated = true;
    cxButton1->setEnabled(true);
    CardPanel1->setCurrentIndex(0);
}

void TCloudSicurezzaDlg::BtnRegistraClick() {
    // Only an accepted number enables the code field and turns Invia into a resend.
    if (!FSteps.registerPhone(EditCell->text().toStdString())) return;
    EditOtp->setEnabled(true);
    HTMLabel4->setVisible(true);
    BtnRegistra->setText("Invia di nuovo");
}

void TCloudSicurezzaDlg::cxButton3Click() {
    if (!FSteps.validateSmsCode(EditOtp->text().toStdString())) return;
    Button2->setText("Attivata");
    Button2->setEnabled(false);
    FActivated = true;
    cxButton1->setEnabled(true);
    CardPanel1->setCurrentIndex(0);
}

void TCloudSicurezzaDlg::Button4Click() {
    // Twelve characters from all categories; both fields get the same text, so the match check
    // passes at once.
    const QString password = q(GeneraPassword(12, kAllCategories));
    EditPwd1->setText(password);
    EditPwd2->setText(password);
    cxButton4->setEnabled(true);
}

void TCloudSicurezzaDlg::VerificaMetodo2fa() {
    if (FActivated) {
        // A method activated in this run is selectable without asking the service.
        RadioButtonSMS->setEnabled(!Button2->isEnabled());
        RadioButtonApp->setEnabled(!Btn2fa->isEnabled());
    } else if (const std::optional<SecondFactors> factors = FSteps.secondFactors()) {
        RadioButtonSMS->setEnabled(factors->sms);
        RadioButtonApp->setEnabled(factors->app);
    }
    const bool sms = RadioButtonSMS->isEnabled(), app = RadioButtonApp->isEnabled();
    // The app method is preferred when both are available.
    if (app) {
        RadioButtonApp->setChecked(true);
    } else if (sms) {
        RadioButtonSMS->setChecked(true);
    }
    cxButton5->setEnabled(sms || app);
}

void TCloudSicurezzaDlg::showRegistration() {
    // The methods are checked first, because the card index depends on which radios end up
    // enabled.
    VerificaMetodo2fa();
    // With no method enabled there is nothing to register with: the methods' card first.
    const bool any = RadioButtonSMS->isEnabled() || RadioButtonApp->isEnabled();
    CardPanel1->setCurrentIndex(any ? 4 : 0);
}

void TCloudSicurezzaDlg::MostraRegistrazione() {
    PanelUser->setVisible(true);
    // The method is locked once the code step starts, so the code entered matches the chosen
    // method.
    RadioButtonApp->setEnabled(false);
    RadioButtonSMS->setEnabled(false);
    cxButton5->setText("Conferma");
    cxButton5->setEnabled(true);
    // The label names the app when that method is chosen.
    if (RadioButtonApp->isChecked()) Label15->setText(Label15->text() + " dell'APP");
    EditOtp1->setFocus();
}

void TCloudSicurezzaDlg::BtnSMSNewClick() {
    // The message is shown whatever sendSmsCode returns.
    FSteps.sendSmsCode();
    FMessages.show("Reinviato");
}

void TCloudSicurezzaDlg::cxButton5Click() {
    // The first press prepares the code; the second press, with the user panel visible, registers.
    if (PanelUser->isHidden()) {
        if (RadioButtonSMS->isChecked()) {
            const std::optional<std::string> phone = FSteps.sendSmsCode();
            // If the code cannot be sent, the dialog stays on the method choice.
            if (!phone) return;
            // The radio's own text becomes the notice of the sent SMS, showing the number the
            // service returned.
            RadioButtonSMS->setText("E' stato inviato un SMS al cellulare " + q(*phone) +
                                    ". Validità 10 min.");
            BtnSMSNew->setVisible(true);
        }
        // For the app method no code is sent; the user reads the code from the app.
        MostraRegistrazione();
        return;
    }
    if (register_()) accept();
}

bool TCloudSicurezzaDlg::register_() {
    // The trimmed name and code are what is sent; the emptiness checks below look at the untrimmed
    // text.
    const std::string descr = EditDescr->text().trimmed().toStdString();
    const std::string code = EditOtp1->text().trimmed().toStdString();
    if (EditDescr->text().isEmpty()) {
        FMessages.show("Inserire la descrizione del dispositivo");
        return false;
    }
    if (EditOtp1->text().isEmpty()) {
        FMessages.show("Inserire il codice di sicurezza");
        return false;
    }
    const DeviceRegistration done = FSteps.registerDevice(
        RadioButtonSMS->isChecked(), code, descr, EditPwd1->text().toStdString());
    if (!done.registered) {
        FMessages.show(done.refusal);
        return false;
    }
    // A reply without a configuration means registration alone completes the dialog.
    return !done.configuration || offerConfiguration(*done.configuration);
}

bool TCloudSicurezzaDlg::offerConfiguration(const CloudJson& configuration) {
    long tables = 0;
    try {
        // Any exception while counting shows its message and returns false, which keeps the dialog
        // open.
        tables = db::schemaTableCount(db::cloudSchemaParams(configuration));
    } catch (const std::exception& e) {
        FMessages.show(e.what());
        return false;
    }
    // The table count and the application directory decide whether to confirm the registration,
    // ask about opening the cloud configuration automatically, or say nothing.
    switch (cloudConfigOffer(tables, FState.applicationDirectory())) {
        case CloudConfigOffer::Registered:
            FMessages.show("Registrazione sul CLOUD avvenuta correttamente");
            break;
        case CloudConfigOffer::AskAutoOpen:
            if (FMessages.confirm("Vuoi impostare in apertura automatica  il config del CLOUD?")) {
                ImpostaConfigCloud(FState, configuration);
                FMessages.show(kCloudConfigured);
            }
            break;
        case CloudConfigOffer::AlreadyCloud:
            break;
    }
    // Every offer outcome, a declined question included, completes registration and lets the
    // dialog accept.
    return true;
}

}  // namespace ovag::ui
