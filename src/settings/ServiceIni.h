// OVAgGoogle.ini in the application directory: the installation's own settings —
//   [Google]   ApiBaseUrl, OAuthBaseUrl, ClientIdSuffix, ClientId, ClientSecret, Scope,
//              RetryAttempts, RetryFirstDelayMs, RetryWaitSeconds, RequestIntervalMs,
//              WriteTimeoutSeconds
//   [Cloud]    BaseUrl
//   [Database] ColumnKey, AgendaIndexes, MySqlTls, MySqlCa, FirebirdWireCrypt
// The file is owner-only (0600): the column key is a secret.
#pragma once

#include <string>

#include "base/IniDocument.h"

namespace ovag {

// OVAgGoogle.ini of the application directory `directory` (ending in "/").
IniFile serviceIni(const std::string& directory);
// OVAgGoogle.ini of this process's application directory.
IniFile serviceIni();

}  // namespace ovag
