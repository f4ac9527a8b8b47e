// Which changes a pass reads for the database it serves, as its settings decide.
#pragma once

#include "base/DateTime.h"

namespace ovag {

struct SyncWindow {
    DateTime lastSync;            // UTC: local changes after it are read (FLastSync)
    DateTime initSync;            // UTC: when this job read the settings (FInitSync)
    bool firstSync = false;       // first synchronisation of the database (FFirstSync)
    bool forceDate = false;       // a forced re-read was asked for (FForceDate)
    bool forceOralegale = false;  // the daylight-saving repair of 2015 is to run
    bool oralegaleDone = false;   // the repair ran in this job (ScriviForceOralegale)

    // A first or forced pass reads both sides by date rather than by change.
    bool readsByDate() const { return firstSync || forceDate; }
};

}  // namespace ovag
