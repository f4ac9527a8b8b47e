#include "db/GoogleTableVerify.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "base/Text.h"
#include "db/LoginCloud.h"
#include "db/Query.h"

namespace ovag {
namespace {

std::string trimmed(const std::string& s) {
    const std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace

const char* const TTableAgVerify::kCreateLogTable =
    "CREATE TABLE LOG_GOOGLE (ENTRYID VARCHAR(100) NOT NULL,AGENDA VARCHAR(40),DATA DATE,ORA "
    "TIME,STATUS SMALLINT DEFAULT 2,CONSTRAINT LOG_GOOGLE_PK PRIMARY KEY (ENTRYID));";

std::string TTableAgVerify::triggerStatement(const db::Connection& dbagenda,
                                             const std::string& nameAg) {
    if (dbagenda.isFirebird()) {
        return "CREATE TRIGGER DELETELOG" + nameAg + " FOR " + nameAg +
               " ACTIVE BEFORE DELETE POSITION 0 AS begin if (OLD.ENTRYID<>'') then"
               " update or insert into LOG_GOOGLE (ENTRYID,DATA,ORA,AGENDA ) values "
               "(OLD.ENTRYID, OLD.DATA, OLD.ORA," +
               quotedSqlLiteral(nameAg) + ") matching (ENTRYID);end";
    }
    // The table name goes into a string literal: its quotes are doubled.
    return "CREATE TRIGGER " + nameAg + "_BEFORE_DELETE BEFORE DELETE ON " + nameAg +
           " FOR EACH ROW BEGIN IF (OLD.ENTRYID IS NOT NULL) THEN\t insert into LOG_GOOGLE "
           "(ENTRYID,DATA,ORA,AGENDA ) values (OLD.ENTRYID, OLD.DATA, OLD.ORA," +
           quotedSqlLiteral(nameAg) +
           ")  ON DUPLICATE KEY UPDATE DATA = OLD.DATA, ORA = OLD.ORA;  end if; END";
}

void TTableAgVerify::ensureLogTable(db::Connection& dbagenda) {
    db::Query q(dbagenda);
    if (dbagenda.isFirebird()) {
        q.setSql("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = :NAME");
        q.setText("NAME", "LOG_GOOGLE");
    } else {
        q.setSql("SHOW tables like 'LOG_GOOGLE'");
    }
    q.open();
    const bool missing = q.eof();
    q.close();
    if (!missing) return;
    try {
        dbagenda.executeScript({kCreateLogTable});
    } catch (const std::exception&) {
        // No rights or a race with another creator: the check is repeated on the next pass.
    }
}

void TTableAgVerify::VerificaTabelle(db::Connection& dbagenda) {
    ensureLogTable(dbagenda);
    std::vector<std::string> names = dbagenda.tableNames();
    for (std::string& n : names) n = upperAscii(n);
    for (const char* skip :
         {"NOTE", "IMPOSTAZIONI", "LICENZE", "LOG_GOOGLE", "GEST_ATTIVITA", "GEST_ATTESA"}) {
        const auto it = std::find(names.begin(), names.end(), skip);
        if (it != names.end()) names.erase(it);
    }
    for (const std::string& n : names) VerificaTrigger(dbagenda, n);
}

void TTableAgVerify::VerificaVersione(db::Connection& dbagenda, bool force) {
    if (force) VerificaTabelle(dbagenda);
}

void TTableAgVerify::VerificaTrigger(db::Connection& dbagenda, const std::string& nameAg) {
    // A trigger writing into a missing LOG_GOOGLE would make every delete on the agenda fail
    // (MySQL) or never log anything (Firebird): the table comes first.
    ensureLogTable(dbagenda);
    db::Query q(dbagenda);
    if (dbagenda.isFirebird()) {
        q.setSql(
            "SELECT * FROM RDB$TRIGGERS WHERE RDB$SYSTEM_FLAG = 0 AND RDB$RELATION_NAME = :NAME");
        q.setText("NAME", upperAscii(trimmed(nameAg)));
    } else {
        q.setSql("SHOW TRIGGERS like '" + nameAg + "'");
    }
    q.open();
    const bool none = q.eof();
    q.close();
    if (none) CreaTrigger(dbagenda, nameAg);
}

void TTableAgVerify::CreaTrigger(db::Connection& dbagenda, const std::string& nameAg) {
    try {
        dbagenda.executeScript({triggerStatement(dbagenda, nameAg)});
    } catch (const std::exception&) {
        // Tables without ENTRYID, DATA and ORA (and system tables) cannot take the trigger.
    }
}

std::unique_ptr<db::Connection> TTableAgVerify::ApriConnessione(const std::string& path,
                                                                TCloudState& cloud) {
    try {
        TRecDatabase rec;
        LeggiRecDatabase(path, rec, cloud);
        auto connection = CreaConnessione(rec, false, 3, cloud.applicationDirectory());
        connection->connect();
        return connection;
    } catch (const std::exception&) {
        return nullptr;
    }
}

void TTableAgVerify::VerificaDB(const nlohmann::json& obj, TCloudState& cloud) {
    const auto it = obj.find("database");
    if (it == obj.end() || !it->is_array()) return;
    for (const auto& entry : *it) {
        const std::string path = entry.value("path", "");
        if (path.empty()) continue;
        if (auto connection = ApriConnessione(path, cloud)) VerificaVersione(*connection, true);
    }
}

}  // namespace ovag
