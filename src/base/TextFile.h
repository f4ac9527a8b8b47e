// Whole-file reads and atomic whole-file writes.
#pragma once

#include <sys/types.h>
#include <optional>
#include <string>

namespace ovag {

// The bytes of a file; nullopt when it does not exist. Raises IoError when it exists but
// cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);

// Replaces `path` with `content`: written to a temporary file beside it, flushed, then renamed
// over it, so that readers see the old or the new file, never half of one. An existing file
// keeps its permission bits unless `forceMode`; a new one gets `mode`. Raises IoError.
void writeFileAtomically(const std::string& path, const std::string& content, mode_t mode = 0644,
                         bool forceMode = false);

bool fileExists(const std::string& path);

}  // namespace ovag
