#include "sync/SyncGoogle.h"

#include "db/Connection.h"
#include "db/LoginCloud.h"
#include "db/Query.h"
#include "platform/Host.h"
#include "sync/ImpostazioniAgenda.h"

namespace ovag {

TSyncGoogle::TSyncGoogle(Interaction* interaction)
    : PCName(platform::computerName()),
      FGoogle(GoogleConfig::load()),
      FInteraction(interaction ? interaction : &headless_) {
    AgendaSettingsStore::instance().setModified(false);
}

TSyncGoogle::~TSyncGoogle() {
    closeDatabase();
    AgendaSettingsStore::instance().release();
}

void TSyncGoogle::closeDatabase() {
    IBImpostazioni.reset();
    DBAgenda.reset();
}

void TSyncGoogle::setDefaulSyncMethod(int value) {
    if (value != FDefaulSyncMethod) AgendaSettingsStore::instance().setModified(true);
    FDefaulSyncMethod = value;
}

bool TSyncGoogle::creaDatabase(const std::string& path, const std::string&, const std::string&) {
    TRecDatabase rec;
    LeggiRecDatabase(path, rec);
    DBAgenda = CreaConnessione(rec, false, 3);
    try {
        IBImpostazioni = std::make_unique<db::Query>(*DBAgenda, "Select * From IMPOSTAZIONI");
        IBImpostazioni->open();
        IBImpostazioni->close();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace ovag
