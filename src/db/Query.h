// A statement on a connection, with ":NAME" parameters and a buffered result.
//
// Parameters are written ":NAME" in the SQL text (letters, digits, "_" and "$"; names compare
// without regard to case). The same name may appear several times and takes the same value at
// every place. Text in quotes, quoted identifiers and comments is never taken for a parameter.
//
// Opening a query runs the statement, reads all its rows into memory and closes its cursor at
// once, so no transaction or cursor stays open on the server between calls and the result can
// be walked freely (first, last, record count). A result too large to hold is read row by row
// with openEach(). The statement is prepared once per connection and text: queries of the same
// SQL on the same connection run it again with their own values.
//
// Cursor: after open() the cursor is on the first row; eof() is true when the result is empty
// or next() has moved past the last row (the cursor then stays on the last row). Reading a field
// of an empty result gives null ("" as text, 0 as date-time).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/DateTime.h"
#include "db/Connection.h"
#include "db/DatabaseError.h"
#include "db/Value.h"

namespace ovag::db {

class Query {
  public:
    explicit Query(Connection& connection);
    Query(Connection& connection, std::string sql);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // SQL text. Changing it closes the query; values of parameters that are still named in the
    // new text are kept, the others are dropped.
    void setSql(std::string sql);
    void addLine(const std::string& line);  // appends one line (joined with "\n")
    void clearSql();
    const std::string& sql() const { return sql_; }

    // Parameter names in order of first appearance, upper-cased.
    std::vector<std::string> parameterNames() const;

    // Setting a parameter the SQL does not name raises DatabaseError.
    void setValue(const std::string& name, Value value);  // explicit type
    void setText(const std::string& name, std::string text);
    void setInteger(const std::string& name, std::int64_t value);
    void setDateTime(const std::string& name, ovag::DateTime value);  // timestamp
    void setDate(const std::string& name, ovag::DateTime value);      // date part only
    void setTime(const std::string& name, ovag::DateTime value);      // time part only
    void setNull(const std::string& name);
    void clearParameters();  // every parameter back to "not set"

    // Checks the statement against the server (syntax, tables, columns) without running it.
    void prepare();
    // Runs a statement that returns rows. Every parameter must have been set (null included).
    void open();
    // Runs a statement that returns rows and calls `eachRow` for each as it arrives, with the
    // cursor on it (its fields read as after open()). No row is kept, so a result of any size
    // costs one row of memory. The query is closed afterwards.
    void openEach(const std::function<void()>& eachRow);
    void close();  // drops the buffered rows
    bool isOpen() const { return open_; }
    // Runs a statement that returns no rows (a result, if any, is discarded).
    void execSql();
    // The rows the last execSql() inserted, changed or deleted (-1 when the server did not say).
    int rowsAffected() const { return rowsAffected_; }

    bool eof() const;
    void next();
    void first();
    void last();
    int recordCount() const;

    // Columns of the open result, in order, as the database named them.
    const std::vector<std::string>& fieldNames() const { return fieldNames_; }
    bool hasField(const std::string& name) const;
    // Fields of the current row by name (first column of that name, compared without regard
    // to case). An unknown name raises DatabaseError.
    Value value(const std::string& name) const;
    std::string text(const std::string& name) const { return value(name).asText(); }
    ovag::DateTime dateTime(const std::string& name) const { return value(name).asDateTime(); }
    bool isNull(const std::string& name) const { return value(name).isNull(); }

    // The current row (empty when the result is empty), and a copy of every row.
    Row currentRow() const;
    std::vector<Row> copyRows() const;

  private:
    std::shared_ptr<ConnectionState> connectionState() const;
    void run(bool wantRows, const std::function<void()>* eachRow);
    std::size_t fieldIndex(const std::string& name) const;

    std::weak_ptr<ConnectionState> connection_;
    std::string sql_;
    std::vector<std::string> paramNames_;  // upper-cased, first appearance order
    std::map<std::string, Value> params_;  // by upper-cased name
    bool open_ = false;
    std::vector<std::string> fieldNames_;
    std::vector<std::vector<Value>> rows_;
    std::size_t cursor_ = 0;
    bool eof_ = true;
    int rowsAffected_ = -1;
};

// Writes one row into a table as an INSERT of every field of the row, each value bound with its
// own type (text, blob, number, date, time, timestamp, null). Column names are quoted as the
// database reported them.
void insertRow(Connection& connection, const std::string& table, const Row& row);

}  // namespace ovag::db
