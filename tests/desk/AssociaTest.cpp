// The association job with the tool's dialogs, run as the tool runs it: the engine on a worker
// thread, the agenda list dialog (and the trash dialog it opens) on the GUI thread. Also the
// progress hints a pass gives the tray icon.
#include <gtest/gtest.h>

#include "DeskTestSupport.h"
#include "sync/PassFixture.h"
#include "ui/CestinoGoogleDlg.h"
#include "ui/GoogleListaAg.h"
#include "ui/QtInteraction.h"

namespace ovag::test {
namespace {

class AssociaTest : public PassFixture {
  protected:
    void SetUp() override {
        PassFixture::SetUp();
        createWorld(Engine::FirebirdEmbedded);
        otherId = google->calendars().addCalendar(kAccount, "Igienista");
        user = std::make_unique<ui::QtInteraction>(cloudState());
        user->messages = messages.port();
        config = googleConfig();
        env = environment();
        env.interaction = user.get();
        user->trashFor = [this](const std::string& id, const std::string& token) {
            return std::make_unique<GoogleTrash>(env, config, id, token);
        };
    }
    void TearDown() override {
        user.reset();
        PassFixture::TearDown();
    }

    // doAssocia of `agenda` on a worker; `act` answers the dialog.
    void associate(const std::string& agenda, std::function<void(ui::TGoogleListaAgDlg*)> act) {
        whenModal<ui::TGoogleListaAgDlg>(std::move(act));
        runOnWorker([&] { TSyncGoogle(env).doAssocia(listJson(), agenda); });
    }
    std::string settings() { return settingsTexts(*db)[0]; }
    void select(ui::TGoogleListaAgDlg* d, const std::string& id) {
        for (int i = 0; i < d->ListBox1->count(); ++i)
            if (d->ListBox1->item(i)->data(Qt::UserRole).toString().toStdString() == id)
                d->ListBox1->setCurrentRow(i);
    }

    std::string otherId;
    RecordedMessages messages;
    std::unique_ptr<ui::QtInteraction> user;
    GoogleConfig config;
    EngineEnvironment env;
};

TEST_F(AssociaTest, BindsTheAgendaToTheChosenCalendarAfterALookAtItsTrash) {
    bool trashOpened = false;
    associate("studio", [&](ui::TGoogleListaAgDlg* d) {
        // The agenda is found ignoring case; it is bound, so it can be unbound too.
        EXPECT_EQ(d->Label1->text().toStdString(), "studio");
        EXPECT_EQ(d->Label2->text().toStdString(), calendarId);
        EXPECT_FALSE(d->Button1->isHidden());
        EXPECT_EQ(d->ListBox1->count(), 2);
        EXPECT_FALSE(d->Button2->isEnabled());  // no line: no trash to open
        select(d, otherId);
        EXPECT_EQ(d->ListBox1->currentItem()->text().toStdString(),
                  "Igienista    (id: " + otherId + ")");
        whenModal<ui::TDlgCestinoGoogle>([&](ui::TDlgCestinoGoogle* trash) {
            trashOpened = trash->IdAgenda() == otherId;
            trash->Button1->click();
        });
        d->Button2->click();
        EXPECT_EQ(d->selectedId(), otherId);
        d->OKBtn->click();
    });
    EXPECT_TRUE(trashOpened);
    EXPECT_NE(settings().find("Studio=" + otherId), std::string::npos);
}

TEST_F(AssociaTest, UnbindingRemovesTheBindingAndUnlinksTheRows) {
    insertLocal(9, "Rossi");
    pass();
    ASSERT_FALSE(rows()[0].entryId.empty());
    associate("Studio", [](ui::TGoogleListaAgDlg* d) { d->Button1->click(); });
    EXPECT_EQ(settings().find("Studio=" + calendarId), std::string::npos);
    EXPECT_TRUE(rows()[0].entryId.empty());
}

TEST_F(AssociaTest, CancelAndAnUnboundAgendaChangeNothing) {
    const std::string before = settings();
    associate("Studio", [&](ui::TGoogleListaAgDlg* d) {
        select(d, otherId);
        d->CancelBtn->click();
    });
    EXPECT_EQ(settings(), before);
    associate("Altro", [&](ui::TGoogleListaAgDlg* d) {
        // Not an agenda of the database: nothing bound, nothing to unbind.
        EXPECT_TRUE(d->Label2->text().isEmpty());
        EXPECT_TRUE(d->Button1->isHidden());
        select(d, otherId);
        d->OKBtn->click();
    });
    EXPECT_EQ(settings(), before);
}

// What a tray icon is shown while a pass runs.
class RecordedHints : public HeadlessInteraction {
  public:
    void showProgress(const std::string& text) override { hints.push_back(text); }
    std::vector<std::string> hints;
};

TEST_F(AssociaTest, APassShowsItsProgressLocalChangesFirst) {
    RecordedHints tray;
    insertLocal(9, "Rossi");
    insertLocal(10, "Bianchi");
    google->calendars().insertEvent(kAccount, calendarId, googleEvent("Verdi", 11));
    TSyncGoogle engine([&] {
        EngineEnvironment e = environment();
        e.interaction = &tray;
        return e;
    }());
    engine.Sincronizza(listJson(), false);
    const std::string wait = "Sincronia con Google - Attendere...\r\n";
    EXPECT_EQ(tray.hints,
              (std::vector<std::string>{wait + "Studio App 1/2", wait + "Studio App 2/2",
                                        wait + "Google App 1/1"}));
}

}  // namespace
}  // namespace ovag::test
