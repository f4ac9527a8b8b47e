#include "db/GoogleTableVerify.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "base/Text.h"
#include "db/ChangeSignals.h"
#include "db/LoginCloud.h"
#include "db/Query.h"
#include "db/SqlText.h"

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
    // DDL takes no parameters: the table's name goes into the text as an identifier and as a
    // literal, each quoted the way this database reads it.
    const std::string table = sqlIdentifier(dbagenda, nameAg);
    const std::string literal = quotedSqlLiteral(dbagenda, nameAg);
    if (dbagenda.isFirebird()) {
        return "CREATE TRIGGER " + sqlIdentifier(dbagenda, "DELETELOG" + nameAg) + " FOR " + table +
               " ACTIVE BEFORE DELETE POSITION 0 AS begin if (OLD.ENTRYID<>'') then"
               " update or insert into LOG_GOOGLE (ENTRYID,DATA,ORA,AGENDA ) values "
               "(OLD.ENTRYID, OLD.DATA, OLD.ORA," +
               literal + ") matching (ENTRYID);end";
    }
    return "CREATE TRIGGER " + sqlIdentifier(dbagenda, nameAg + "_BEFORE_DELETE") +
           " BEFORE DELETE ON " + table +
           " FOR EACH ROW BEGIN IF (OLD.ENTRYID IS NOT NULL) THEN\t insert into LOG_GOOGLE "
           "(ENTRYID,DATA,ORA,AGENDA ) values (OLD.ENTRYID, OLD.DATA, OLD.ORA," +
           literal + ")  ON DUPLICATE KEY UPDATE DATA = OLD.DATA, ORA = OLD.ORA;  end if; END";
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
    VerificaTrigger(dbagenda, names);
}

void TTableAgVerify::VerificaVersione(db::Connection& dbagenda, bool force) {
    if (force) VerificaTabelle(dbagenda);
}

void TTableAgVerify::VerificaTrigger(db::Connection& dbagenda, const std::string& nameAg) {
    VerificaTrigger(dbagenda, std::vector<std::string>{nameAg});
}

void TTableAgVerify::VerificaTrigger(db::Connection& dbagenda,
                                     const std::vector<std::string>& namesAg) {
    // A trigger writing into a missing LOG_GOOGLE would make every delete on the agenda fail
    // (MySQL) or never log anything (Firebird): the table comes first.
    ensureLogTable(dbagenda);
    for (const std::string& nameAg : namesAg) triggerWhenNone(dbagenda, nameAg);
}

void TTableAgVerify::triggerWhenNone(db::Connection& dbagenda, const std::string& nameAg) {
    db::Query q(dbagenda);
    if (dbagenda.isFirebird()) {
        q.setSql(
            "SELECT * FROM RDB$TRIGGERS WHERE RDB$SYSTEM_FLAG = 0 AND RDB$RELATION_NAME = :NAME");
        q.setText("NAME", upperAscii(trimmed(nameAg)));
    } else {
        // Not "SHOW TRIGGERS like": a SHOW statement takes no parameters, and in a LIKE
        // pattern "_" and "%" would match other tables' triggers.
        q.setSql(
            "SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = "
            "DATABASE() AND EVENT_OBJECT_TABLE = :NAME");
        q.setText("NAME", nameAg);
    }
    q.open();
    // The service's own change triggers are no trigger of the table's in this sense: they
    // must not keep the deletion log's from being made.
    bool none = true;
    for (; !q.eof() && none; q.next())
        none = db::isChangeTrigger(q.text(dbagenda.isFirebird() ? "RDB$TRIGGER_NAME" : "TRIGGER_NAME"));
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
