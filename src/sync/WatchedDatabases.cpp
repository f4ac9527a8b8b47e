/*
 * Change watching is on unless the stored setting reads exactly "0".
 */
#include "sync/WatchedDatabases.h"

#include "settings/ServiceIni.h"

namespace ovag {

bool changeWatchAllowed(const std::string& applicationDirectory) {
    return serviceIni(applicationDirectory).read("Database", "WatchChanges") != "0";
}

}  // namespace ovag
