// The deletion log: table LOG_GOOGLE and one before-delete trigger per agenda table, which
// copies a deleted appointment's Google id, date and time into the log so that the next pass
// can delete the Google event too. Created where missing, on Firebird and on MySQL.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "cloud/CloudState.h"
#include "db/Connection.h"

namespace ovag {

class TTableAgVerify {
  public:
    // For each element of obj["database"] with a non-empty "path": open it and check its
    // tables (VerificaVersione with force); `cloud` resolves cloud configurations.
    void VerificaDB(const nlohmann::json& obj, TCloudState& cloud);
    // With `force`, makes sure LOG_GOOGLE and the log trigger of every agenda table exist.
    void VerificaVersione(db::Connection& dbagenda, bool force);
    // Makes sure LOG_GOOGLE exists, then gives table `nameAg` the log trigger when it has no
    // user trigger at all. Creation errors (a table without the columns, no rights) are
    // ignored; an error of the existence queries reaches the caller.
    static void VerificaTrigger(db::Connection& dbagenda, const std::string& nameAg);
    // The same for several tables, LOG_GOOGLE checked once.
    static void VerificaTrigger(db::Connection& dbagenda, const std::vector<std::string>& namesAg);
    // Opens the database named by `path` (bare file names in the cloud client's application
    // directory); nullptr when that fails.
    static std::unique_ptr<db::Connection> ApriConnessione(const std::string& path,
                                                           TCloudState& cloud);

    // The statements, as sent.
    static const char* const kCreateLogTable;
    static std::string triggerStatement(const db::Connection& dbagenda, const std::string& nameAg);

  private:
    static void VerificaTabelle(db::Connection& dbagenda);
    static void ensureLogTable(db::Connection& dbagenda);
    static void CreaTrigger(db::Connection& dbagenda, const std::string& nameAg);
    // The trigger of `nameAg` when it has none (LOG_GOOGLE is known to exist).
    static void triggerWhenNone(db::Connection& dbagenda, const std::string& nameAg);
};

}  // namespace ovag
