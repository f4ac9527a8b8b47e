// The job the daemon runs while the sync engine is not part of the build: it synchronises
// nothing and says so in the diagnostic log at every pass. When the engine arrives, the
// daemon's main() makes its factory instead of this one.
#pragma once

#include <memory>

#include "sync/SyncJob.h"

namespace ovag::service {

inline constexpr const char* kEngineMissingNote =
    "The sync engine is not part of this build yet: passes are scheduled and logged, but "
    "nothing is synchronised.";
inline constexpr const char* kEngineMissingLogLine =
    "Il motore di sincronizzazione non fa parte di questa versione: nessuna sincronizzazione "
    "eseguita";

std::unique_ptr<SyncJobFactory> makePendingEngineJobFactory();

}  // namespace ovag::service
