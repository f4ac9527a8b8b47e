// The data-access layer against every real engine: embedded Firebird, the Firebird server and
// MariaDB. Each test gets a fresh database; the same expectations hold on all three.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/DateTime.h"
#include "db/Connection.h"
#include "db/Query.h"
#include "support/TestDatabases.h"

namespace ovag::db {
namespace {

using test::Engine;

// Fixture parameterized by engine. Each test gets its own TestDatabase and one connection to it,
// and both are dropped after the test.
class EngineTest : public ::testing::TestWithParam<Engine> {
  protected:
    // The engine check runs first, before any database is created for the parameter.
    void SetUp() override {
        OVAG_REQUIRE_ENGINE(GetParam());
        database_ = std::make_unique<test::TestDatabase>(GetParam());
        conn_ = database_->connect();
    }
    // The connection is reset before the database, so it closes while the database it is connected
    // to still exists.
    void TearDown() override {
        conn_.reset();
        database_.reset();
    }

    // Both Firebird variants, embedded and server, count as Firebird; only MariaDb takes the other
    // branch.
    bool firebird() const { return GetParam() != Engine::MariaDb; }
    // Column types differ by dialect. On MariaDB, DATETIME(3) and TIME(3) ask for three fractional
    // digits, so the milliseconds checked later are stored.
    std::string textBlob() const { return firebird() ? "BLOB SUB_TYPE TEXT" : "LONGTEXT"; }
    std::string timestamp() const { return firebird() ? "TIMESTAMP" : "DATETIME(3)"; }
    std::string time() const { return firebird() ? "TIME" : "TIME(3)"; }

    // Reads the first column of the current row as an integer, looking the column up by the first
    // name from fieldNames(). It is meant for single-value queries such as SELECT COUNT(*).
    int count(const std::string& sql) {
        Query q(*conn_, sql);
        q.open();
        return static_cast<int>(q.value(q.fieldNames().at(0)).asInteger());
    }

    std::unique_ptr<test::TestDatabase> database_;
    std::unique_ptr<Connection> conn_;
};

// Builds a DateTime from calendar parts. The time parts default to zero, so at(2024, 5, 6) is
// midnight of that day.
DateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return DateTime::fromParts({y, mo, d, h, mi, s, ms});
}

// Runs a test in a given local time zone, as the service runs in the computer's zone.
class ScopedTimeZone {
  public:
    // Saves the previous TZ, if one is set, for the destructor; tzset makes the C library reread
    // TZ at once.
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Restores the saved TZ, or removes TZ when none was set on entry, then calls tzset again.
    ~ScopedTimeZone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

  private:
    // Stays empty when TZ was not set on entry.
    std::optional<std::string> old_;
};

TEST_P(EngineTest, DateTimeAndTimestampRoundTripKeepMilliseconds) {
    // Timestamps are wall-clock values without a zone: one that does not exist as local time
    // (the hour skipped when daylight-saving time starts) must still come back unchanged.
    ScopedTimeZone rome("Europe/Rome");
    // Each column type comes from the fixture helpers, so the same statement fits both dialects.
    conn_->execute("CREATE TABLE T (ID INTEGER, D DATE, TM " + time() + ", TS " + timestamp() +
                   ")");
    // The cases cover a leap day's last millisecond, a plain morning time, a value one millisecond
    // past midnight, a local-time gap and a far-future date.
    const DateTime cases[] = {
        at(2024, 2, 29, 23, 59, 59, 999), at(2024, 1, 15, 10, 30, 0, 0),
        at(1899, 12, 30, 0, 0, 0, 1),     at(2015, 3, 29, 2, 30, 0, 500),  // a DST gap in Italy
        at(2100, 12, 31, 12, 0, 0, 250),
    };
    // One insert is reused for every row, with all four parameters set again on each pass.
    Query insert(*conn_, "INSERT INTO T (ID, D, TM, TS) VALUES (:ID, :D, :TM, :TS)");
    // ID holds the array index, so ORDER BY ID returns the rows in the order of cases.
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        insert.setInteger("ID", i);
        // The same DateTime is bound to three columns; the checks below compare D with datePart
        // and TM with timePart.
        insert.setDate("D", cases[i]);
        insert.setTime("TM", cases[i]);
        insert.setDateTime("TS", cases[i]);
        insert.execSql();
    }

    Query q(*conn_, "SELECT * FROM T ORDER BY ID");
    q.open();
    // recordCount is available right after open because the rows are buffered.
    ASSERT_EQ(q.recordCount(), static_cast<int>(std::size(cases)));
    for (const DateTime& expected : cases) {
        SCOPED_TRACE(Value::fromDateTime(expected).asText());
        EXPECT_EQ(q.value("D").type(), ValueType::Date);
        EXPECT_EQ(q.value("TM").type(), ValueType::Time);
        EXPECT_EQ(q.value("TS").type(), ValueType::DateTime);
        EXPECT_EQ(q.dateTime("D"), expected.datePart());
        // TM is compared only by the millisecond count of its time part, not as a whole DateTime.
        EXPECT_EQ(q.dateTime("TM").totalMilliseconds(), expected.timePart().totalMilliseconds());
        EXPECT_EQ(q.dateTime("TS").totalMilliseconds(), expected.totalMilliseconds());
        // The text read from the timestamp must equal Value's own text form of the same DateTime.
        EXPECT_EQ(q.text("TS"), Value::fromDateTime(expected).asText());
        q.next();
    }
    // After one next() per case, the cursor is past the last row.
    EXPECT_TRUE(q.eof());

    // The server compares a bound timestamp, date and time with what it stored.
    Query find(*conn_, "SELECT ID FROM T WHERE TS = :TS AND D = :D AND TM = :TM");
    // All three parameters come from cases[0], so exactly the row with ID 0 should match.
    find.setDateTime("TS", cases[0]);
    find.setDate("D", cases[0]);
    find.setTime("TM", cases[0]);
    find.open();
    ASSERT_EQ(find.recordCount(), 1);
    EXPECT_EQ(find.text("ID"), "0");
}

TEST_P(EngineTest, NullsBothWays) {
    // One column for each type the layer binds: integer, varchar, text blob, date, time, timestamp
    // and numeric.
    conn_->execute("CREATE TABLE T (ID INTEGER, I INTEGER, V VARCHAR(20), B " + textBlob() +
                   ", D DATE, TM " + time() + ", TS " + timestamp() + ", N NUMERIC(10,2))");
    Query insert(*conn_, "INSERT INTO T VALUES (1, :I, :V, :B, :D, :TM, :TS, :N)");
    insert.setNull("I");
    // A default-constructed Value must bind as null, the same as setNull.
    insert.setValue("V", Value());
    insert.setNull("B");
    insert.setNull("D");
    insert.setNull("TM");
    insert.setNull("TS");
    insert.setNull("N");
    insert.execSql();
    // A value set and then cleared goes in as null too.
    conn_->execute("INSERT INTO T (ID, V) VALUES (2, 'x')");
    // The text set first must be replaced by the null, not kept.
    Query update(*conn_, "UPDATE T SET V = :V WHERE ID = 2");
    update.setText("V", "y");
    update.setNull("V");
    update.execSql();

    // Both rows match. Row 1 got nulls from the insert. Row 2 never had its other columns set, and
    // the update nulled its V.
    EXPECT_EQ(count("SELECT COUNT(*) FROM T WHERE I IS NULL AND V IS NULL AND B IS NULL AND "
                    "D IS NULL AND TM IS NULL AND TS IS NULL AND N IS NULL"),
              2);
    Query q(*conn_, "SELECT * FROM T WHERE ID = 1");
    q.open();
    // A null field reads as empty text and as DateTime(0), whatever the column type.
    for (const char* column : {"I", "V", "B", "D", "TM", "TS", "N"}) {
        SCOPED_TRACE(column);
        EXPECT_TRUE(q.isNull(column));
        EXPECT_EQ(q.text(column), "");
        EXPECT_EQ(q.dateTime(column), DateTime(0));
    }
}

TEST_P(EngineTest, NonAsciiTextBothWaysInVarcharAndTextBlob) {
    conn_->execute("CREATE TABLE T (ID INTEGER, V VARCHAR(40), B " + textBlob() + ")");
    // One character each of two, three and four UTF-8 bytes, then a mixed sentence.
    const std::string texts[] = {"è", "€", "😀", "Caffè alle 10 € — 🗓️ riunione"};
    Query insert(*conn_, "INSERT INTO T VALUES (:ID, :V, :B)");
    for (int i = 0; i < static_cast<int>(std::size(texts)); ++i) {
        insert.setInteger("ID", i);
        insert.setText("V", texts[i]);
        insert.setText("B", texts[i]);
        insert.execSql();
    }
    for (int i = 0; i < static_cast<int>(std::size(texts)); ++i) {
        SCOPED_TRACE(texts[i]);
        // Read back, and let the server find the row by the text and count its characters:
        // the text was stored as characters, not as bytes taken one by one.
        Query q(*conn_, "SELECT V, B, CHAR_LENGTH(V) AS L FROM T WHERE V = :V");
        q.setText("V", texts[i]);
        q.open();
        ASSERT_EQ(q.recordCount(), 1);
        EXPECT_EQ(q.text("V"), texts[i]);
        EXPECT_EQ(q.text("B"), texts[i]);
        // Counts code points by skipping UTF-8 continuation bytes (10xxxxxx). For example, "€" is
        // three bytes with one lead byte, so it counts as 1.
        const std::u32string chars = [&] {
            std::u32string out;
            for (std::size_t k = 0; k < texts[i].size(); ++k)
                if ((static_cast<unsigned char>(texts[i][k]) & 0xC0) != 0x80) out += U'x';
            return out;
        }();
        // The server's CHAR_LENGTH must equal the count of code points, not the byte length.
        EXPECT_EQ(q.text("L"), std::to_string(chars.size()));
    }
}

// Behaviour only Firebird has, on the embedded engine and through the server.
class FirebirdTest : public EngineTest {};

TEST_P(FirebirdTest, Win1252ColumnsAreTranscoded) {
    // Older agenda databases keep their texts in the Windows code page; the connection
    // always talks UTF-8 and the server converts both ways.
    conn_->execute(
        "CREATE TABLE T (V VARCHAR(20) CHARACTER SET WIN1252, "
        "B BLOB SUB_TYPE TEXT CHARACTER SET WIN1252)");
    // The same :V fills both columns, so one setText sets both.
    Query insert(*conn_, "INSERT INTO T VALUES (:V, :V)");
    insert.setText("V", "Caffè € ok");
    insert.execSql();
    Query q(*conn_, "SELECT V, B, OCTET_LENGTH(V) AS BYTES FROM T");
    q.open();
    EXPECT_EQ(q.text("V"), "Caffè € ok");
    EXPECT_EQ(q.text("B"), "Caffè € ok");
    // In UTF-8, "Caffè € ok" would be 13 bytes (è is 2 and € is 3). Ten bytes shows each of its 10
    // characters is stored as one byte.
    EXPECT_EQ(q.text("BYTES"), "10");  // one byte per character in the column
    insert.setText("V", "😀");          // no such character in the code page
    // The failed conversion must come back as DatabaseError from execSql.
    EXPECT_THROW(insert.execSql(), DatabaseError);
}

TEST_P(EngineTest, TextBlobOver64KiB) {
    conn_->execute("CREATE TABLE T (ID INTEGER, B " + textBlob() + ")");
    std::string big;
    // Lines are appended until the text reaches at least 200 KiB, well past 64 KiB. Each line
    // mixes ASCII, multibyte characters and CRLF.
    for (int i = 0; big.size() < 200 * 1024; ++i) big += "riga " + std::to_string(i) + " è€😀\r\n";
    Query insert(*conn_, "INSERT INTO T (ID, B) VALUES (1, :B)");
    insert.setText("B", big);
    insert.execSql();

    Query q(*conn_, "SELECT * FROM T");
    q.open();
    const std::string back = q.text("B");
    // The size is checked first. The full comparison uses == so that a mismatch does not print two
    // 200 KiB strings.
    EXPECT_EQ(back.size(), big.size());
    EXPECT_TRUE(back == big) << "blob text differs";
}

TEST_P(EngineTest, ScriptCreatesTriggerThatFires) {
    // The two tables are the same on both engines; only the trigger is written in each dialect.
    std::vector<std::string> script = {
        "CREATE TABLE AG (DATA DATE, ORA " + time() + ", ENTRYID VARCHAR(100))",
        "CREATE TABLE LOG_G (ENTRYID VARCHAR(100) NOT NULL PRIMARY KEY, DATA DATE, AGENDA "
        "VARCHAR(40))",
    };
    // The Firebird trigger skips an empty ENTRYID and upserts with UPDATE OR INSERT ... MATCHING.
    // The MariaDB trigger skips a null ENTRYID and upserts with ON DUPLICATE KEY UPDATE.
    if (firebird()) {
        script.push_back(
            "CREATE TRIGGER DELETELOGAG FOR AG ACTIVE BEFORE DELETE POSITION 0 AS begin "
            "if (OLD.ENTRYID<>'') then update or insert into LOG_G (ENTRYID,DATA,AGENDA) "
            "values (OLD.ENTRYID, OLD.DATA, 'AG') matching (ENTRYID);end");
    } else {
        script.push_back(
            "CREATE TRIGGER AG_BEFORE_DELETE BEFORE DELETE ON AG FOR EACH ROW BEGIN "
            "IF (OLD.ENTRYID IS NOT NULL) THEN\t insert into LOG_G (ENTRYID,DATA,AGENDA) "
            "values (OLD.ENTRYID, OLD.DATA,'AG')  ON DUPLICATE KEY UPDATE DATA = OLD.DATA;"
            "  end if; END");
    }
    // Each entry of the script is one block, so a trigger body with inner semicolons goes to the
    // server whole.
    conn_->executeScript(script);
    conn_->execute("INSERT INTO AG (DATA, ENTRYID) VALUES ('2024-05-06', 'google-id-1')");
    // This row is deleted too but must not be logged. On Firebird, NULL<>'' is not true; on
    // MariaDB, IS NOT NULL is false.
    conn_->execute("INSERT INTO AG (DATA, ENTRYID) VALUES ('2024-05-07', NULL)");
    conn_->execute("DELETE FROM AG");

    Query q(*conn_, "SELECT * FROM LOG_G");
    q.open();
    // Only the row that has an ENTRYID reaches LOG_G.
    ASSERT_EQ(q.recordCount(), 1);
    EXPECT_EQ(q.text("ENTRYID"), "google-id-1");
    EXPECT_EQ(q.dateTime("DATA"), at(2024, 5, 6));
    EXPECT_EQ(q.text("AGENDA"), "AG");

    // The trigger is found the way the system looks for one (on Firebird through "select *"
    // on a catalogue table with text and binary blobs).
    Query lookup(*conn_, firebird() ? "SELECT * FROM RDB$TRIGGERS WHERE RDB$SYSTEM_FLAG = 0 "
                                      "AND RDB$RELATION_NAME = :NAME"
                                    : "SHOW TRIGGERS like 'AG'");
    // Only the Firebird query has a parameter; the SHOW TRIGGERS text has none.
    if (firebird()) lookup.setText("NAME", "AG");
    lookup.open();
    ASSERT_EQ(lookup.recordCount(), 1);
    // The name column differs: RDB$TRIGGER_NAME on Firebird, Trigger in the SHOW TRIGGERS output.
    EXPECT_EQ(lookup.text(firebird() ? "RDB$TRIGGER_NAME" : "Trigger"),
              firebird() ? "DELETELOGAG" : "AG_BEFORE_DELETE");
}

TEST_P(EngineTest, ScriptStopsAtTheFirstFailingBlock) {
    // The second block is broken. The first block must stay applied and the third must never run.
    EXPECT_THROW(conn_->executeScript({"CREATE TABLE A1 (X INTEGER)", "CREATE TABLE (",
                                       "CREATE TABLE A3 (X INTEGER)"}),
                 DatabaseError);
    const auto tables = conn_->tableNames();
    auto has = [&](const std::string& t) {
        return std::find(tables.begin(), tables.end(), t) != tables.end();
    };
    EXPECT_TRUE(has("A1"));
    EXPECT_FALSE(has("A3"));
}

TEST_P(EngineTest, TableNamesListPlainUserAndSystemTables) {
    conn_->executeScript(
        {"CREATE TABLE AGENDA1 (X INTEGER)", "CREATE VIEW VISTA1 AS SELECT X FROM AGENDA1"});
    const auto tables = conn_->tableNames();
    auto has = [&](const std::string& t) {
        return std::find(tables.begin(), tables.end(), t) != tables.end();
    };
    EXPECT_TRUE(has("AGENDA1"));
    // Views are not listed as tables.
    EXPECT_FALSE(has("VISTA1"));
    if (firebird()) {
        EXPECT_TRUE(has("RDB$RELATIONS"));
    } else {
        // A MySQL schema holds no system tables of its own.
        EXPECT_EQ(tables, std::vector<std::string>{"AGENDA1"});
    }
    // No name may be qualified with a dot or carry trailing blanks.
    for (const auto& t : tables) {
        EXPECT_EQ(t.find('.'), std::string::npos) << t;
        EXPECT_EQ(t, t.substr(0, t.find_last_not_of(' ') + 1)) << "padded: '" << t << "'";
    }
}

TEST_P(EngineTest, SqlErrorsCarryTheServersMessage) {
    // Each case holds a statement and the message fragment expected on each engine family.
    struct Case {
        std::string sql;
        std::string firebirdText, mysqlText;
    } cases[] = {
        {"SELECT * FROM NO_SUCH_TABLE", "Table unknown", "doesn't exist"},
        {"INSERT INTO T (ID) VALUES (1)", "PRIMARY", "Duplicate entry"},
        {"SELEKT 1", "Token unknown", "SQL syntax"},
    };
    // This table and its row make the INSERT case a duplicate key.
    conn_->execute("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY)");
    conn_->execute("INSERT INTO T (ID) VALUES (1)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const std::string expected = firebird() ? c.firebirdText : c.mysqlText;
        // Pass 0 runs the statement through Connection::execute and pass 1 through Query::open.
        // Both paths must raise with the server's text.
        for (int how = 0; how < 2; ++how) {
            try {
                if (how == 0) {
                    conn_->execute(c.sql);
                } else {
                    Query q(*conn_, c.sql);
                    q.open();
                }
                // Reached only when the statement threw nothing.
                ADD_FAILURE() << "no error raised";
            } catch (const DatabaseError& e) {
                EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
            }
        }
    }
    // The connection goes on working after the errors.
    EXPECT_EQ(count("SELECT COUNT(*) FROM T"), 1);
}

TEST_P(EngineTest, PrepareChecksTheStatementWithoutRunningIt) {
    conn_->execute("CREATE TABLE T (ID INTEGER)");
    Query insert(*conn_, "INSERT INTO T (ID) VALUES (:ID)");
    // prepare alone must insert nothing; the count stays 0 until execSql runs.
    insert.prepare();
    EXPECT_EQ(count("SELECT COUNT(*) FROM T"), 0);
    insert.setInteger("ID", 1);
    insert.execSql();
    EXPECT_EQ(count("SELECT COUNT(*) FROM T"), 1);

    Query bad(*conn_, "SELECT NO_SUCH_COLUMN FROM T");
    try {
        // prepare must already reject the unknown column and name it in the message.
        bad.prepare();
        ADD_FAILURE() << "no error raised";
    } catch (const DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("NO_SUCH_COLUMN"), std::string::npos) << e.what();
    }
}

TEST_P(EngineTest, RowCopyRepairsSettingsTableToItsFirstRow) {
    // The columns cover every handled type, plus EMPTY, which stays null, so the copy must carry
    // nulls as well.
    conn_->execute("CREATE TABLE IMPOSTAZIONI (ID INTEGER, IMPOSTAZIONI " + textBlob() +
                   ", NOTE VARCHAR(30), D DATE, TM " + time() + ", TS " + timestamp() +
                   ", N NUMERIC(10,2), EMPTY VARCHAR(10))");
    const std::string settings =
        "[LoginGoogle]\r\nLastSync2=01/02/2024 10.00.00\r\nNome=Caffè €\r\n";
    Query insert(*conn_,
                 "INSERT INTO IMPOSTAZIONI VALUES (:ID, :S, :NOTE, :D, :TM, :TS, :N, NULL)");
    for (int id = 1; id <= 3; ++id) {
        insert.setInteger("ID", id);
        // Only row 1 holds the settings text; the other fields also differ by id.
        insert.setText("S", id == 1 ? settings : "altro " + std::to_string(id));
        insert.setText("NOTE", "nota " + std::to_string(id) + " è");
        insert.setDate("D", at(2024, 1, id));
        insert.setTime("TM", at(1899, 12, 30, 10, id, 30, 125));
        insert.setDateTime("TS", at(2024, 1, id, 8, 15, 0, 999));
        // This gives 12.5, 25 and 37.5 for ids 1 to 3.
        insert.setValue("N", Value::fromNumber(12.5 * id));
        insert.execSql();
    }

    Query q(*conn_, "Select * From IMPOSTAZIONI ORDER BY ID");
    q.open();
    ASSERT_EQ(q.recordCount(), 3);
    // copyRows takes every buffered row, and front() is ID 1. The copy is kept past close() and
    // the delete, and is then written back.
    const Row first = q.copyRows().front();
    // The current row has as many fields as the copied one.
    EXPECT_EQ(q.currentRow().size(), first.size());
    q.close();
    conn_->execute("Delete from IMPOSTAZIONI");
    // insertRow writes the saved fields back into the emptied table, so only row 1 remains.
    insertRow(*conn_, "IMPOSTAZIONI", first);

    // Reopening the same Query runs its SQL again.
    q.open();
    ASSERT_EQ(q.recordCount(), 1);
    const Row repaired = q.currentRow();
    ASSERT_EQ(repaired.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        SCOPED_TRACE(first[i].name);
        EXPECT_EQ(repaired[i].name, first[i].name);
        EXPECT_EQ(repaired[i].value.type(), first[i].value.type());
        EXPECT_TRUE(repaired[i].value == first[i].value) << repaired[i].value.asText();
    }
    EXPECT_EQ(q.text("IMPOSTAZIONI"), settings);
    EXPECT_TRUE(q.isNull("EMPTY"));
    // NUMERIC(10,2) holding 12.50 reads as "12.5", without the trailing zero.
    EXPECT_EQ(q.text("N"), "12.5");
    EXPECT_EQ(q.dateTime("TS").totalMilliseconds(),
              at(2024, 1, 1, 8, 15, 0, 999).totalMilliseconds());
}

TEST_P(EngineTest, RepeatedNamedParameterTakesOneValueEverywhere) {
    conn_->execute("CREATE TABLE T (A VARCHAR(10), B VARCHAR(10), C INTEGER)");
    // The SQL is built line by line with addLine.
    Query insert(*conn_);
    insert.addLine("insert into T (A, B, C)");
    insert.addLine("values (:V, :v, :N)");
    // Parameter names ignore case: :V and :v are one parameter, listed once under its first
    // spelling, in order of first appearance.
    EXPECT_EQ(insert.parameterNames(), (std::vector<std::string>{"V", "N"}));
    insert.setText("V", "uno");
    // "n" sets :N, again ignoring case.
    insert.setInteger("n", 1);
    insert.execSql();
    insert.setText("v", "due");
    insert.setInteger("N", 2);
    insert.execSql();

    // :X appears twice and once inside the quoted literal ':X'; the quoted one must stay text, not
    // become a parameter.
    Query q(*conn_, "select C from T where (A = :X or B = :X) and A <> ':X' order by C");
    q.setText("X", "due");
    q.open();
    ASSERT_EQ(q.recordCount(), 1);
    // Only row 2 has "due" in A or B.
    EXPECT_EQ(q.text("C"), "2");
    // Each insert put the same value in A and in B.
    EXPECT_EQ(count("SELECT COUNT(*) FROM T WHERE A = B"), 2);
}

TEST_P(EngineTest, MissingOrUnknownParameterRaises) {
    conn_->execute("CREATE TABLE T (A INTEGER)");
    Query q(*conn_, "select * from T where A = :A");
    // Setting a name the statement does not have raises at once.
    EXPECT_THROW(q.setInteger("B", 1), DatabaseError);
    EXPECT_THROW(q.open(), DatabaseError);  // A never set
    q.setInteger("A", 1);
    q.open();
    EXPECT_EQ(q.recordCount(), 0);
}

TEST_P(EngineTest, WritesAreCommittedAndSeenByAnotherConnection) {
    conn_->execute("CREATE TABLE T (ID INTEGER)");
    // A second, independent connection to the same database.
    auto other = database_->connect();
    {
        Query q(*other, "SELECT COUNT(*) AS N FROM T");
        q.open();
        EXPECT_EQ(q.text("N"), "0");
    }
    Query insert(*conn_, "INSERT INTO T (ID) VALUES (:ID)");
    insert.setInteger("ID", 7);
    insert.execSql();
    // Writes through Query::execSql and through Connection::execute must both be committed for
    // other to count 2.
    conn_->execute("INSERT INTO T (ID) VALUES (8)");

    Query q(*other, "SELECT COUNT(*) AS N FROM T");
    q.open();
    EXPECT_EQ(q.text("N"), "2");
    // And the other way round, after the first connection has read.
    other->execute("DELETE FROM T WHERE ID = 7");
    EXPECT_EQ(count("SELECT COUNT(*) FROM T"), 1);
}

TEST_P(EngineTest, EachThreadUsesItsOwnConnection) {
    // No QCoreApplication exists in this test program: the layer must work without one, from
    // plain threads, with connections used side by side.
    conn_->execute("CREATE TABLE T (WORKER INTEGER, N INTEGER)");
    constexpr int kWorkers = 3;
    // Each worker writes only its own slot, so no lock is needed; an empty string means the worker
    // succeeded.
    std::vector<std::string> errors(kWorkers);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        // w is captured by value. Each thread builds its own Connection from the database's params
        // instead of sharing conn_.
        workers.emplace_back([&, w] {
            try {
                Connection c(database_->params());
                Query insert(c, "INSERT INTO T (WORKER, N) VALUES (:W, :N)");
                for (int n = 0; n < 20; ++n) {
                    insert.setInteger("W", w);
                    insert.setInteger("N", n);
                    insert.execSql();
                }
            } catch (const std::exception& e) {
                errors[static_cast<std::size_t>(w)] = e.what();
            }
        });
    }
    // All threads are joined before errors is read.
    for (auto& t : workers) t.join();
    for (const auto& e : errors) EXPECT_EQ(e, "");

    Query q(*conn_, "SELECT WORKER, COUNT(*) AS N FROM T GROUP BY WORKER ORDER BY WORKER");
    q.open();
    ASSERT_EQ(q.recordCount(), kWorkers);
    // Every worker must have inserted its 20 rows.
    for (; !q.eof(); q.next()) EXPECT_EQ(q.text("N"), "20");
}

TEST_P(EngineTest, ColumnTypesReadAsText) {
    conn_->execute(
        "CREATE TABLE T (I INTEGER, S SMALLINT, V VARCHAR(10), C CHAR(5), "
        "N NUMERIC(10,2), DC DECIMAL(12,4), F DOUBLE PRECISION, BI BIGINT)");
    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so its text must come from
    // the integer itself.
    conn_->execute(
        "INSERT INTO T VALUES (42, -7, 'abc', 'ab', 12.50, 3.1416, 0.25, "
        "9007199254740993)");
    Query q(*conn_, "SELECT * FROM T");
    q.open();
    // CHAR(5) 'ab' must read without padding, and NUMERIC 12.50 as "12.5".
    const std::pair<const char*, const char*> expected[] = {
        {"I", "42"},   {"S", "-7"},      {"V", "abc"},  {"C", "ab"},
        {"N", "12.5"}, {"DC", "3.1416"}, {"F", "0.25"}, {"BI", "9007199254740993"},
    };
    for (const auto& [column, text] : expected) EXPECT_EQ(q.text(column), text) << column;
    EXPECT_EQ(q.value("I").type(), ValueType::Integer);
    EXPECT_EQ(q.value("N").type(), ValueType::Number);
    // Field names come back in column order.
    EXPECT_EQ(q.fieldNames(), (std::vector<std::string>{"I", "S", "V", "C", "N", "DC", "F", "BI"}));
}

TEST_P(EngineTest, CursorWalksBufferedRows) {
    conn_->execute("CREATE TABLE T (ID INTEGER)");
    Query q(*conn_, "SELECT ID FROM T ORDER BY ID");
    q.open();
    // On an empty result the cursor is at eof from the start.
    EXPECT_TRUE(q.eof());
    EXPECT_EQ(q.recordCount(), 0);
    EXPECT_EQ(q.text("ID"), "");  // an empty result reads as null
    // An unknown field name raises even when there are no rows.
    EXPECT_THROW(q.text("NOPE"), DatabaseError);

    conn_->execute("INSERT INTO T VALUES (1)");
    conn_->execute("INSERT INTO T VALUES (2)");
    conn_->execute("INSERT INTO T VALUES (3)");
    // Opening again reruns the select and picks up the three new rows.
    q.open();
    std::vector<std::string> seen;
    // Field lookup ignores case, so "id" finds ID.
    for (; !q.eof(); q.next()) seen.push_back(q.text("id"));
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3"}));
    // Stepping past the last row sets eof but leaves the last row current.
    EXPECT_EQ(q.text("ID"), "3");  // stays on the last row
    q.first();
    EXPECT_FALSE(q.eof());
    EXPECT_EQ(q.text("ID"), "1");
    q.last();
    EXPECT_EQ(q.text("ID"), "3");
    EXPECT_EQ(q.recordCount(), 3);
    q.close();
    // After close() no field can be read.
    EXPECT_THROW(q.text("ID"), DatabaseError);
}

// Inside a transaction a statement is prepared once and run again: each run sees the
// transaction's own writes, a rollback drops them all, and outside any transaction a select
// sees what others committed since (no snapshot kept from an earlier run).
TEST_P(EngineTest, StatementsReusedInATransactionSeeItsWritesAndNothingStale) {
    conn_->execute("CREATE TABLE T (ID INTEGER, V VARCHAR(10))");
    // This local count shadows the fixture's; it takes any connection and returns the count as
    // text.
    const auto count = [](Connection& c) {
        Query q(c, "SELECT COUNT(*) AS N FROM T");
        q.open();
        return q.text("N");
    };
    // Each new insert run in the transaction must see the rows added before it, so the count after
    // pass i is i + 1.
    conn_->runInTransaction([&] {
        for (int i = 0; i < 3; ++i) {
            Query insert(*conn_, "INSERT INTO T (ID, V) VALUES (:ID, :V)");
            insert.setInteger("ID", i);
            insert.setText("V", "v" + std::to_string(i));
            insert.execSql();
            EXPECT_EQ(count(*conn_), std::to_string(i + 1));
        }
    });
    // The insert succeeds, then the broken select throws. runInTransaction must roll back and
    // rethrow, so row 7 is not kept.
    EXPECT_THROW(conn_->runInTransaction([&] {
        Query insert(*conn_, "INSERT INTO T (ID, V) VALUES (:ID, :V)");
        insert.setInteger("ID", 7);
        insert.setText("V", "perso");
        insert.execSql();
        Query broken(*conn_, "SELECT NOPE FROM T");
        broken.open();
    }),
                 DatabaseError);
    // A fresh connection must see exactly the three committed rows.
    Connection other(database_->params());
    EXPECT_EQ(count(other), "3");
    EXPECT_EQ(count(*conn_), "3");
    // other commits a row after conn_ has counted; conn_'s next count must include it.
    other.execute("INSERT INTO T (ID, V) VALUES (9, 'altro')");
    EXPECT_EQ(count(*conn_), "4");

    // Row by row: the same fields as open(), none kept afterwards.
    Query each(*conn_, "SELECT ID, V FROM T ORDER BY ID");
    std::vector<std::string> seen;
    // openEach calls the callback once for each row, with the cursor on that row. "v" finds V,
    // ignoring case.
    each.openEach([&] { seen.push_back(each.text("ID") + each.text("v")); });
    EXPECT_EQ(seen, (std::vector<std::string>{"0v0", "1v1", "2v2", "9altro"}));
    // Once the rows are walked, the query is closed.
    EXPECT_FALSE(each.isOpen());
}

// Every EngineTest runs on all three engines, with test names from engineName.
INSTANTIATE_TEST_SUITE_P(AllEngines, EngineTest,
                         ::testing::Values(Engine::FirebirdEmbedded, Engine::FirebirdServer,
                                           Engine::MariaDb),
                         [](const auto& info) { return test::engineName(info.param); });
// FirebirdTest cases run only on the two Firebird engines.
INSTANTIATE_TEST_SUITE_P(Firebird, FirebirdTest,
                         ::testing::Values(Engine::FirebirdEmbedded, Engine::FirebirdServer),
                         [](const auto& info) { return test::engineName(info.param); });

}  // namespace
}  // namespace ovag::db
