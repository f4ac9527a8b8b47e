// The cloud security dialog's steps without the dialog, against the fake cloud service: each
// request's body and what its reply means, registering this computer, and what is offered
// once it is registered.
#include <gtest/gtest.h>

#include "CloudFixture.h"
#include "base/Encoding.h"
#include "cloud/CloudCredentials.h"
#include "cloud/SecuritySteps.h"

namespace ovag::test {
namespace {

class SecurityStepsTest : public CloudFixture {
  protected:
    // The base fixture's SetUp runs first, so the fake service and the cloud state exist before
    // the login is remembered and the account is made.
    void SetUp() override {
        CloudFixture::SetUp();
        rememberLogin("mario", "vecchia");
        // The fake account takes the same user and password as the remembered login, so the steps'
        // requests are accepted until a test scripts a refusal.
        cloud.setAccount("mario", "vecchia", {{"id", 7}});
    }
    // Scans every recorded request and keeps the last one sent to `path`, so a test sees the
    // latest call of a step. If none was sent, it returns a default-constructed request, and the
    // field checks on it then fail.
    fakecloud::CloudRequest last(const std::string& path) const {
        fakecloud::CloudRequest found;
        for (const auto& r : cloud.requests())
            if (r.path == path) found = r;
        return found;
    }
    // Built with the fixture itself, before SetUp remembers the login.
    CloudSecuritySteps steps{cloudState()};
};

TEST_F(SecurityStepsTest, EachMethodsRequestAndItsReply) {
    const auto made = steps.newAuthenticator();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->secret, "JBFHX9CSUMMI2IFV");
    EXPECT_EQ(made->qrText, "otpauth://totp/Cloud?secret=JBFHX9CSUMMI2IFV");
    // The authenticator request goes out as the remembered user.
    EXPECT_EQ(last("account_cloud/nuovo_2fa.json").user, "mario");

    EXPECT_TRUE(steps.verifyAuthenticator(made->secret, "123456"));
    EXPECT_EQ(last("account_cloud/verifica_2fa.json").json["codice_2fa"], "123456");
    EXPECT_TRUE(steps.registerPhone("+39 333 0000000"));
    EXPECT_EQ(last("account_cloud/registra_telefono_otp.json").json["telefono_otp"],
              "+39 333 0000000");
    EXPECT_TRUE(steps.validateSmsCode("4321"));
    EXPECT_EQ(last("account_cloud/valida_otp.json").json["otp"], "4321");
    // The number `sendSmsCode` reports is the one registered just above.
    EXPECT_EQ(steps.sendSmsCode(), "+39 333 0000000");

    // A refusal is "no", whatever the step.
    cloud.replyCode("account_cloud/verifica_2fa.json", 30, "Codice errato");
    // `replyCode` makes the fake answer that path with a code other than the accepting 1 and a
    // message. A boolean step then gives false, and a step returning a value gives nullopt.
    EXPECT_FALSE(steps.verifyAuthenticator(made->secret, "000000"));
    cloud.replyCode("account_cloud/otp.json", 30, "Troppi invii");
    EXPECT_EQ(steps.sendSmsCode(), std::nullopt);

    // The service reports each protection as the text "1" or "0". Only "1" counts as enabled, and
    // the two flags are read independently, as the mixed and the all-"0" rows show.
    const struct {
        const char *sms, *app;
        bool wantSms, wantApp;
    } factors[] = {{"1", "0", true, false}, {"0", "1", false, true}, {"0", "0", false, false}};
    for (const auto& f : factors) {
        cloud.reply("account_cloud/verifica_protezioni_abilitate.json",
                    {{"codice", 1},
                     {"dati", {{"protezione_telefono", f.sms}, {"protezione_2fa", f.app}}}});
        const auto got = steps.secondFactors();
        ASSERT_TRUE(got);
        // Streaming the flag strings names the failing row when an expectation fails.
        EXPECT_EQ(got->sms, f.wantSms) << f.sms << f.app;
        EXPECT_EQ(got->app, f.wantApp) << f.sms << f.app;
    }
    cloud.replyCode("account_cloud/verifica_protezioni_abilitate.json", 30, "No");
    // A refused check is nullopt, distinct from an answer with both factors false.
    EXPECT_EQ(steps.secondFactors(), std::nullopt);
}

TEST_F(SecurityStepsTest, RegisteringThisComputerChangesThePasswordOnlyOnceRegistered) {
    // Added first but not offered: its description does not begin "Configurazione", so id 12 is
    // the one expected below.
    cloud.addConfiguration("3", {{"id", "3"}, {"descrizione", "Backup notturno"}});
    cloud.addConfiguration("12", {{"id", "12"}, {"descrizione", "Configurazione studio"}});

    // The refusal's message comes back in `refusal`, and the stored password stays "vecchia"
    // because the change is applied only on acceptance.
    cloud.replyCode("account_cloud/valida_otp.json", 30, "Codice scaduto");
    DeviceRegistration r = steps.registerDevice(true, "4321", "reception", "Nuova_pass1");
    EXPECT_FALSE(r.registered);
    EXPECT_EQ(r.refusal, "Codice scaduto");
    EXPECT_EQ(cloudState().PasswordCloud, "vecchia");

    // Cleared so that `last` sees only the requests of the second attempt.
    cloud.clearRequests();
    r = steps.registerDevice(true, "4321", "reception", "Nuova_pass1");
    EXPECT_TRUE(r.registered);
    const auto sent = last("account_cloud/valida_otp.json");
    EXPECT_EQ(sent.json["otp"], "4321");
    EXPECT_EQ(sent.json["descrizione"], "reception");
    // The device is registered under this computer's identifier from the cloud state.
    EXPECT_EQ(sent.json["identifier"], cloudState().IdentificativoPC);
    // The new password travels base64-encoded in the registration request.
    EXPECT_EQ(sent.json["pwd_cloud_new_b64"], base64Encode("Nuova_pass1"));
    EXPECT_EQ(last("account_cloud/accedi.json").password, "vecchia");  // before the change
    EXPECT_EQ(cloudState().PasswordCloud, "Nuova_pass1");
    // The configuration offered: the first "Configurazione…", with the account's credentials.
    ASSERT_TRUE(r.configuration);
    EXPECT_EQ((*r.configuration)["id"], "12");
    // The offered configuration carries the account's user and the password just set, not the old
    // one.
    EXPECT_EQ((*r.configuration)["usr_cloud"], "mario");
    EXPECT_EQ((*r.configuration)["pwd_cloud"], "Nuova_pass1");
    // On the SMS path, no authenticator code is sent.
    EXPECT_FALSE(last("account_cloud/valida_otp.json").json.contains("codice_2fa"));

    // By the app, no password change, an account without a configuration to offer.
    cloud.setAccount("mario", "Nuova_pass1", {{"id", 7}});  // the service took the change
    cloud.reply("account_cloud/accedi.json",
                {{"codice", 1}, {"dati", {{"ConfigurazioniCloud", CloudJson::array()}}}});
    // false selects the authenticator path, and an empty new password asks for no change.
    r = steps.registerDevice(false, "654321", "reception", "");
    EXPECT_TRUE(r.registered);
    EXPECT_EQ(last("account_cloud/verifica_2fa.json").json["codice_2fa"], "654321");
    EXPECT_FALSE(last("account_cloud/verifica_2fa.json").json.contains("pwd_cloud_new_b64"));
    EXPECT_EQ(r.configuration, std::nullopt);
}

// The offer depends only on the schema's table count and the Database/protocollo key of
// config.ini. With 0 tables it is Registered whatever the key. With 3 tables it is AlreadyCloud
// only for "4"; a missing key, "1" or unparsable text such as "x" gives AskAutoOpen.
TEST_F(SecurityStepsTest, TheSchemasTablesAndConfigIniDecideTheOffer) {
    const struct {
        long tables;
        const char* protocollo;  // nullptr: config.ini says nothing
        CloudConfigOffer want;
    } cases[] = {
        {0, nullptr, CloudConfigOffer::Registered},
        {0, "4", CloudConfigOffer::Registered},
        {3, nullptr, CloudConfigOffer::AskAutoOpen},
        {3, "1", CloudConfigOffer::AskAutoOpen},
        {3, "x", CloudConfigOffer::AskAutoOpen},
        {3, "4", CloudConfigOffer::AlreadyCloud},
    };
    for (const auto& c : cases) {
        // Removed each round so that a case without a key cannot inherit the previous case's
        // value.
        std::filesystem::remove(dir.dir() + "config.ini");
        if (c.protocollo) ApriConfigIni(dir.dir()).write("Database", "protocollo", c.protocollo);
        EXPECT_EQ(cloudConfigOffer(c.tables, dir.dir()), c.want)
            << c.tables << " " << (c.protocollo ? c.protocollo : "-");
    }
}

}  // namespace
}  // namespace ovag::test
