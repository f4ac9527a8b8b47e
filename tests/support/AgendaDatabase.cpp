/*
 * Builds agenda test data in either engine: the path text naming a database, agenda and
 * IMPOSTAZIONI tables, settings rows and appointment rows. SQL branches on connection.isFirebird()
 * for column types and for enciphering APPUNT on MySQL. Each helper opens its own db::Query per
 * statement and binds values by name.
 */
#include "AgendaDatabase.h"

#include "db/Query.h"

namespace ovag::test {

// An embedded database is just its location, a server one is "server:location", and the MariaDB
// form joins server, schema, user, password and "/p" with the port, following the header's
// pattern.
std::string databasePathText(const TestDatabase& database) {
    const db::ConnectionParams& p = database.params();
    switch (database.engine()) {
        case Engine::FirebirdEmbedded:
            return database.location();
        case Engine::FirebirdServer:
            return p.server + ":" + database.location();
        case Engine::MariaDb:
            return p.server + "\xC2\xA3" + p.database + "#" + p.user + "=" + p.password + "/p" +
                   std::to_string(p.port);
    }
    // Reached only for an engine value outside the three cases.
    return {};
}

void createAgendaTable(db::Connection& connection, const std::string& table) {
    // Firebird gets APPUNT VARCHAR(40), a text blob and TIMESTAMP. MySQL gets a wider APPUNT to
    // hold hex ciphertext, LONGTEXT, and DATETIME(3) for millisecond modification times.
    if (connection.isFirebird()) {
        connection.execute("CREATE TABLE " + table +
                           " (DATA DATE, ORA TIME, APPUNT VARCHAR(40), COLORE INTEGER, TEMPO "
                           "INTEGER, NOTE BLOB SUB_TYPE TEXT, BADGE VARCHAR(20), OP VARCHAR(2), "
                           "LASTMODIFICATIONTIME TIMESTAMP, ENTRYID VARCHAR(100), ID_WEB "
                           "VARCHAR(50), OR_NOTIFICA VARCHAR(50), COD_NOTIFICA VARCHAR(50), "
                           "FILEGUID VARCHAR(50), PRENOTAZIONE_ONLINE VARCHAR(1), STATO CHAR(1))");
    } else {
        connection.execute("CREATE TABLE " + table +
                           " (DATA DATE, ORA TIME, APPUNT VARCHAR(400), COLORE INTEGER, TEMPO "
                           "INTEGER, NOTE LONGTEXT, BADGE VARCHAR(20), OP VARCHAR(2), "
                           "LASTMODIFICATIONTIME DATETIME(3), ENTRYID VARCHAR(100), ID_WEB "
                           "VARCHAR(50), OR_NOTIFICA VARCHAR(50), COD_NOTIFICA VARCHAR(50), "
                           "FILEGUID VARCHAR(50), prenotazione_online VARCHAR(1), STATO CHAR(1))");
    }
}

void createSettingsTable(db::Connection& connection, const std::vector<std::string>& texts) {
    connection.execute(
        connection.isFirebird()
            ? "CREATE TABLE IMPOSTAZIONI (ID INTEGER, IMPOSTAZIONI BLOB SUB_TYPE TEXT)"
            : "CREATE TABLE IMPOSTAZIONI (ID INTEGER, IMPOSTAZIONI LONGTEXT)");
    // replaceSettings deletes before inserting, which does nothing on the just-created empty
    // table.
    replaceSettings(connection, texts);
}

void replaceSettings(db::Connection& connection, const std::vector<std::string>& texts) {
    // All rows are removed first, so IDs restart at 1 and follow the vector's order.
    connection.execute("delete from IMPOSTAZIONI");
    int id = 1;
    for (const std::string& text : texts) {
        db::Query q(connection, "insert into IMPOSTAZIONI (ID, IMPOSTAZIONI) values (:ID, :T)");
        q.setInteger("ID", id++);
        q.setText("T", text);
        q.execSql();
    }
}

std::vector<std::string> settingsTexts(db::Connection& connection) {
    db::Query q(connection, "select IMPOSTAZIONI from IMPOSTAZIONI order by ID");
    q.open();
    std::vector<std::string> texts;
    // Rows are ordered by ID, so the texts come back in the order replaceSettings inserted them.
    for (; !q.eof(); q.next()) texts.push_back(q.text("IMPOSTAZIONI"));
    return texts;
}

std::string settingsTextFor(const std::vector<std::pair<std::string, std::string>>& agendas,
                            const std::string& extraSections) {
    // For example {{"Studio","AG1"}} gives "[Agenda]\r\nStudio=AG1\r\n\r\n" followed by
    // extraSections.
    std::string text = "[Agenda]\r\n";
    for (const auto& [name, table] : agendas) text += name + "=" + table + "\r\n";
    return text + "\r\n" + extraSections;
}

void insertAppointment(db::Connection& connection, const std::string& table, const Appointment& a,
                       const std::string& columnKey) {
    const std::string appunt =
        connection.isFirebird() ? ":APPUNT" : "HEX(AES_ENCRYPT(:APPUNT,:COLUMNKEY))";
    db::Query q(connection, "insert into " + table +
                                " (DATA, ORA, APPUNT, NOTE, TEMPO, ENTRYID, OP, STATO, "
                                "LASTMODIFICATIONTIME) values (:DATA, :ORA, " +
                                appunt + ", :NOTE, :TEMPO, :ENTRYID, :OP, :STATO, :LMT)");
    q.setDate("DATA", a.data);
    q.setTime("ORA", a.ora);
    q.setText("APPUNT", a.appunt);
    if (!connection.isFirebird()) q.setText("COLUMNKEY", columnKey);
    // Empty strings become SQL NULL for NOTE, ENTRYID, OP and STATO.
    if (a.note.empty())
        q.setNull("NOTE");
    else
        q.setText("NOTE", a.note);
    q.setInteger("TEMPO", a.tempo);
    if (a.entryId.empty())
        q.setNull("ENTRYID");
    else
        q.setText("ENTRYID", a.entryId);
    if (a.op.empty())
        q.setNull("OP");
    else
        q.setText("OP", a.op);
    if (a.stato.empty())
        q.setNull("STATO");
    else
        q.setText("STATO", a.stato);
    // A lastModification of zero days means now: the row is stamped with the current UTC time.
    q.setDateTime("LMT", a.lastModification.days() == 0 ? DateTime::nowUtc() : a.lastModification);
    q.execSql();
}

void deleteAppointment(db::Connection& connection, const std::string& table, DateTime data,
                       DateTime ora) {
    // Matches by date and time only, so every row at that slot is deleted.
    db::Query q(connection, "delete from " + table + " where DATA = :DATA and ORA = :ORA");
    q.setDate("DATA", data);
    q.setTime("ORA", ora);
    q.execSql();
}

int countRows(db::Connection& connection, const std::string& sql) {
    db::Query q(connection, sql);
    q.open();
    // Returns the number of rows in the opened query's result.
    return q.recordCount();
}

}  // namespace ovag::test
