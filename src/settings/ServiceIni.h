// OVAgGoogle.ini in the application directory: the installation's own settings —
//   [Google]   ApiBaseUrl, OAuthBaseUrl, ClientIdSuffix, Scope
//   [Cloud]    BaseUrl
//   [Database] ColumnKey
// The file is owner-only (0600): the column key is a secret.
#pragma once

#include "base/IniDocument.h"

namespace ovag {

IniFile serviceIni();

}  // namespace ovag
