// The cloud login and security dialogs: their rules, the port that shows them from a worker,
// and the security dialog's cards and registration stages against the fake cloud service.
#include <gtest/gtest.h>

#include <QTest>

#include "DeskTestSupport.h"
#include "base/Encoding.h"
#include "cloud/CloudFixture.h"
#include "cloud/CloudSecurity.h"
#include "db/Query.h"
#include "support/TestDatabases.h"
#include "ui/CloudSicurezza.h"
#include "ui/LoginCloud.h"
#include "ui/QtInteraction.h"

namespace ovag::test {
namespace {

TEST(LoginCloudDialog, RefusesOkWithAnEmptyPasswordAndCancelAlwaysCloses) {
    ui::TLoginCloudDlg d(false);
    d.show();
    QTest::keyClicks(d.Edit1, "mario");
    // A user name without a password leaves the dialog open.
    d.BTOk->click();
    EXPECT_TRUE(d.isVisible());
    QTest::keyClicks(d.Password, "segreta");
    d.BTOk->click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Accepted);

    ui::TLoginCloudDlg empty(false);
    empty.show();
    // Button1 closes the dialog as Rejected even when both fields are empty.
    empty.Button1->click();
    EXPECT_FALSE(empty.isVisible());
    EXPECT_EQ(empty.result(), QDialog::Rejected);
}

TEST(LoginCloudDialog, APrefilledUserPutsTheCaretInThePasswordAndTheRevealToggles) {
    ui::TLoginCloudDlg d(false);
    d.Edit1->setText("mario");
    d.show();
    // The window is activated so that the focus check reflects real keyboard focus.
    QApplication::setActiveWindow(&d);
    // With the user name already filled in, focus starts on the password.
    EXPECT_TRUE(d.Password->hasFocus());
    // Without the host application there is no remember box.
    EXPECT_TRUE(d.CBricorda_usr_cloud->isHidden());
    EXPECT_FALSE(d.Label3->isHidden());
    // Two rounds show that the reveal box flips the echo mode back and forth each time, not just
    // once.
    for (int i = 0; i < 2; ++i) {
        d.CheckBox1->click();
        EXPECT_EQ(d.Password->echoMode(), QLineEdit::Normal);
        d.CheckBox1->click();
        EXPECT_EQ(d.Password->echoMode(), QLineEdit::Password);
    }
    // With the host application the remember box shows, unchecked.
    ui::TLoginCloudDlg host(true);
    EXPECT_FALSE(host.CBricorda_usr_cloud->isHidden());
    EXPECT_FALSE(host.CBricorda_usr_cloud->isChecked());
}

TEST(GeneraPassword, TwelveCharactersWithOneCapitalAndOneSymbolAtMost) {
    // 300 samples, since the generator is random. Each password has 12 characters, only letters,
    // digits, "_" or ".", at most one capital and at most one symbol.
    for (int i = 0; i < 300; ++i) {
        const std::string p = GeneraPassword(12, kAllCategories);
        ASSERT_EQ(p.size(), 12u);
        int upper = 0, symbols = 0;
        for (char c : p) {
            upper += std::isupper(static_cast<unsigned char>(c)) != 0;
            symbols += c == '_' || c == '.';
            ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.') << p;
        }
        EXPECT_LE(upper, 1) << p;
        EXPECT_LE(symbols, 1) << p;
    }
    // With no categories, or with only capitals and symbols, the result is empty.
    EXPECT_EQ(GeneraPassword(12, 0), "");
    EXPECT_EQ(GeneraPassword(12, kUpperCase | kSymbols), "");
}

TEST(QrCode, AStandardCodeWithItsQuietZone) {
    const QImage qr = ui::qrImage("otpauth://totp/Cloud?secret=JBFHX9CSUMMI2IFV");
    ASSERT_FALSE(qr.isNull());
    EXPECT_EQ(qr.width(), qr.height());
    // One pixel per module with a four-module margin on each side. Version 2, for example, is 25
    // modules wide, so 33 pixels, and (33 - 8 - 21) % 4 is 0.
    EXPECT_EQ((qr.width() - 8 - 21) % 4, 0);  // a QR version: 21 + 4k modules, 4 on each side
    EXPECT_EQ(qr.pixelColor(3, 3), QColor(Qt::white));  // quiet zone
    EXPECT_EQ(qr.pixelColor(4, 4), QColor(Qt::black));  // finder pattern's corner
}

class CloudDialogsTest : public CloudFixture {
  protected:
    void SetUp() override {
        // The stored login is mario/vecchia, the same account the fake cloud knows, id 7.
        CloudFixture::SetUp();
        rememberLogin("mario", "vecchia");
        cloud.setAccount("mario", "vecchia", {{"id", 7}});
    }
    // Builds the security dialog for device registration or plain security setup and shows it. The
    // caller keeps ownership.
    std::unique_ptr<ui::TCloudSicurezzaDlg> open(bool deviceRegistration) {
        auto d = std::make_unique<ui::TCloudSicurezzaDlg>(cloudState(), deviceRegistration,
                                                          messages.port());
        d->show();
        return d;
    }
    // Makes the protections query answer with the given "1"/"0" flags for phone and authenticator
    // app.
    void methods(const char* sms, const char* app) {
        cloud.reply(
            "account_cloud/verifica_protezioni_abilitate.json",
            {{"codice", 1}, {"dati", {{"protezione_telefono", sms}, {"protezione_2fa", app}}}});
    }
    // The recorded cloud requests for one path, in the order they were made.
    std::vector<fakecloud::CloudRequest> requestsTo(const std::string& path) const {
        std::vector<fakecloud::CloudRequest> out;
        for (const auto& r : cloud.requests())
            if (r.path == path) out.push_back(r);
        return out;
    }

    RecordedMessages messages;
};

TEST_F(CloudDialogsTest, TheLoginPromptOfAWorkerWaitsForTheUser) {
    ui::QtInteraction port(cloudState());
    whenModal<ui::TLoginCloudDlg>([](ui::TLoginCloudDlg* d) {
        EXPECT_EQ(d->Edit1->text(), "mario");
        QTest::keyClicks(d->Password, "nuova");
        d->BTOk->click();
    });
    std::optional<CloudLoginAnswer> answer;
    // askCloudLogin blocks the worker until the dialog on the GUI thread is answered. The box is
    // hidden without the host, so remember stays false.
    runOnWorker([&] { answer = port.askCloudLogin("mario", false); });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->user, "mario");
    EXPECT_EQ(answer->password, "nuova");
    EXPECT_FALSE(answer->remember);
}

TEST_F(CloudDialogsTest, DeviceRegistrationWithoutAnyMethodOpensOnTheMethods) {
    methods("0", "0");
    auto d = open(true);
    // With no method active, registration opens on the methods card with the next button disabled.
    EXPECT_EQ(d->CardPanel1->currentIndex(), 0);
    EXPECT_FALSE(d->cxButton5->isEnabled());
}

TEST_F(CloudDialogsTest, TheAppMethodActivatedNowIsSelectableWithoutAskingTheService) {
    auto d = open(false);
    // Opens the QR card, which shows the secret. The confirm button stays disabled until a code is
    // typed.
    d->Btn2fa->click();
    ASSERT_EQ(d->CardPanel1->currentIndex(), 1);
    EXPECT_EQ(d->HTMLabel2->text(), "JBFHX9CSUMMI2IFV");
    EXPECT_FALSE(d->Image1->pixmap().isNull());
    EXPECT_FALSE(d->cxButton2->isEnabled());
    QTest::keyClicks(d->Edit2fa, "123456");
    d->cxButton2->click();
    // The verification request carries both the secret shown and the typed code.
    const auto verify = requestsTo("account_cloud/verifica_2fa.json");
    ASSERT_EQ(verify.size(), 1u);
    EXPECT_EQ(verify[0].json["secret"], "JBFHX9CSUMMI2IFV");
    EXPECT_EQ(verify[0].json["codice_2fa"], "123456");
    // Once verified, the dialog returns to the methods card and the app button reads "Attivata"
    // and is disabled.
    EXPECT_EQ(d->CardPanel1->currentIndex(), 0);
    EXPECT_EQ(d->Btn2fa->text(), "Attivata");
    EXPECT_FALSE(d->Btn2fa->isEnabled());
    // cxButton1 leads to card 3 and cxButton4 to card 4. There, the app method is available and
    // chosen while SMS is not.
    d->cxButton1->click();
    EXPECT_EQ(d->CardPanel1->currentIndex(), 3);
    d->cxButton4->click();
    EXPECT_EQ(d->CardPanel1->currentIndex(), 4);
    EXPECT_TRUE(d->RadioButtonApp->isEnabled());
    EXPECT_TRUE(d->RadioButtonApp->isChecked());
    EXPECT_FALSE(d->RadioButtonSMS->isEnabled());
    // The choice rests on the method just activated; the service's protections query is never
    // called.
    EXPECT_TRUE(requestsTo("account_cloud/verifica_protezioni_abilitate.json").empty());
    // A second look at the QR card leaves the caption as it is now.
    d->Btn2fa->setEnabled(true);
    d->Btn2fa->click();
    EXPECT_EQ(d->HTMLabel2->text(), "JBFHX9CSUMMI2IFV");
}

TEST_F(CloudDialogsTest, RegistersThisComputerBySmsStageByStage) {
    methods("1", "0");
    auto d = open(true);
    // Only phone protection is active, so the dialog opens on the registration card with SMS
    // chosen.
    ASSERT_EQ(d->CardPanel1->currentIndex(), 4);
    EXPECT_TRUE(d->RadioButtonSMS->isChecked());
    // First stage: the code is sent by SMS.
    d->cxButton5->click();
    EXPECT_EQ(requestsTo("account_cloud/otp.json").size(), 1u);
    EXPECT_EQ(d->RadioButtonSMS->text(),
              "E' stato inviato un SMS al cellulare +39 333 0000000. Validità 10 min.");
    EXPECT_FALSE(d->BtnSMSNew->isHidden());
    EXPECT_FALSE(d->PanelUser->isHidden());
    EXPECT_EQ(d->cxButton5->text(), "Conferma");
    EXPECT_EQ(d->Label15->text(), "Codice di Sicurezza");
    // Second stage: nothing is sent without a description.
    cloud.clearRequests();
    // The second click without a description shows a message and sends no request.
    d->cxButton5->click();
    EXPECT_EQ(messages.shown, std::vector<std::string>{"Inserire la descrizione del dispositivo"});
    EXPECT_TRUE(cloud.requests().empty());
    // A wrong code: the service's message, and the dialog stays.
    d->Button1->click();
    // Button1 fills in this computer's user name as the description.
    EXPECT_EQ(d->EditDescr->text().toStdString(), ui::UtenteWindows());
    // The spaces around the code are trimmed; the request below carries "4321".
    QTest::keyClicks(d->EditOtp1, " 4321 ");
    d->EditPwd1->setText("Nuova_pass1");
    // The service answers valida_otp with code 30 and a message, and the dialog shows that
    // message.
    cloud.replyCode("account_cloud/valida_otp.json", 30, "Codice scaduto");
    d->cxButton5->click();
    EXPECT_EQ(messages.shown.back(), "Codice scaduto");
    EXPECT_TRUE(d->isVisible());
    // The right one: registered, logged in with the old password, the new one kept.
    cloud.clearRequests();
    d->cxButton5->click();
    const auto check = requestsTo("account_cloud/valida_otp.json");
    ASSERT_EQ(check.size(), 1u);
    EXPECT_EQ(check[0].json["otp"], "4321");
    EXPECT_EQ(check[0].json["descrizione"], ui::UtenteWindows());
    // The new password travels base64-encoded with the code and description.
    EXPECT_EQ(check[0].json["pwd_cloud_new_b64"], base64Encode("Nuova_pass1"));
    const auto login = requestsTo("account_cloud/accedi.json");
    ASSERT_EQ(login.size(), 1u);
    // The login after registration uses the old password; only then does the stored password
    // become the new one.
    EXPECT_EQ(login[0].password, "vecchia");
    EXPECT_EQ(cloudState().PasswordCloud, "Nuova_pass1");
    EXPECT_EQ(d->result(), QDialog::Accepted);
}

TEST_F(CloudDialogsTest, TheRegisteredAccountsSchemaDecidesWhetherConfigIniChanges) {
    OVAG_REQUIRE_ENGINE(Engine::MariaDb);
    TestDatabase schema(Engine::MariaDb);
    const db::ConnectionParams& p = schema.params();
    // A cloud configuration, id 12, pointing at the test's MariaDB schema.
    cloud.addConfiguration("12", {{"id", "12"},
                                  {"descrizione", "Configurazione studio"},
                                  {"user_db", p.user},
                                  {"pwd_db", p.password},
                                  {"server_db", p.server},
                                  {"schema_name_db", p.database},
                                  {"port_db", std::to_string(p.port)}});
    // With only the app method active, the first click goes straight to the code stage. The second
    // click, with a description and code, verifies through verifica_2fa and returns the dialog's
    // result.
    const auto registerNow = [&] {
        methods("0", "1");
        auto d = open(true);
        d->cxButton5->click();
        EXPECT_EQ(d->Label15->text(), "Codice di Sicurezza dell'APP");
        d->EditDescr->setText("reception");
        d->EditOtp1->setText("654321");
        d->cxButton5->click();
        EXPECT_EQ(requestsTo("account_cloud/verifica_2fa.json").back().json["codice_2fa"],
                  "654321");
        return d->result();
    };
    // No tables yet: registered, and config.ini is left alone.
    EXPECT_EQ(registerNow(), QDialog::Accepted);
    EXPECT_EQ(messages.shown,
              std::vector<std::string>{"Registrazione sul CLOUD avvenuta correttamente"});
    // An empty schema brings no question, and config.ini is not even created.
    EXPECT_FALSE(std::filesystem::exists(dir.dir() + "config.ini"));
    // With the agendas there: asked, and on Yes config.ini opens the cloud configuration.
    schema.connect()->execute("create table AG1 (ID integer)");
    ApriConfigIni(dir.dir()).write("Database", "File", "C:\\Orvanta\\studio.gdb");
    messages.shown.clear();
    EXPECT_EQ(registerNow(), QDialog::Accepted);
    EXPECT_EQ(messages.asked, std::vector<std::string>{
                                  "Vuoi impostare in apertura automatica  il config del CLOUD?"});
    EXPECT_EQ(messages.shown, std::vector<std::string>{kCloudConfigured});
    const IniFile ini = ApriConfigIni(dir.dir());
    // The previous database file moves to Database_xml. Database then records protocol 4, the
    // cloud label, and base64 of the schema name, two spaces and "id=12".
    EXPECT_EQ(ini.read("Database_xml", "File"), "C:\\Orvanta\\studio.gdb");
    EXPECT_EQ(ini.read("Database", "protocollo"), "4");
    EXPECT_EQ(ini.read("Database", "File"), "Configurazione su CLOUD");
    EXPECT_EQ(ini.read("Database", "cloud"), base64Encode(p.database + "  id=12"));
    // The stored credentials record the account's user name.
    EXPECT_NE(storedCredentials().find("\"user\":\"mario\""), std::string::npos);
}

}  // namespace
}  // namespace ovag::test
