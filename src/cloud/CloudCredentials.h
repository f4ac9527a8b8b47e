// The cloud credentials kept in the host application's config.ini, section "Database", key
// "cloud_param": the hex cipher form (CriptaHex) of the compact JSON text
//   {"user": USER, "pwd": PASSWORD, "login": true}
// "login" true means the user chose to be remembered: an unattended job may use them.
#pragma once

#include <string>

#include "base/IniDocument.h"
#include "cloud/CloudState.h"

namespace ovag {

// The host application's config.ini in the application directory `applicationDirectory`
// (owner-only, 0600, after every write: it holds credentials).
IniFile ApriConfigIni(const std::string& applicationDirectory);

// Stores UtenteCloud and PasswordCloud in "cloud_param" when the host application opens the
// cloud configuration ("Database"/"Protocollo" is 4): a new document when there is none, else
// user and password replaced when they differ. Every error is ignored.
void SalvaCredenzialiCloud(const TCloudState& state);

// Stores `user` and `password` in "cloud_param" with "login" true, whatever "Protocollo" says
// (the administrator's "config cloud-login"). Other members of an existing document are kept.
// Raises std::invalid_argument when the user or password is empty or holds a character the
// stored form cannot carry (outside Windows-1252, or a line break); IoError when the file
// cannot be written.
void storeCloudCredentials(const std::string& applicationDirectory, const std::string& user,
                           const std::string& password);

// For a job without a user: when UtenteCloud is empty and "cloud_param" holds a user and a
// password with "login" true, takes them as UtenteCloud and PasswordCloud and sets
// RicordaLogin (the user chose to be remembered), so requests need no prompt. True when it
// did; errors count as nothing stored.
bool loadStoredCloudCredentials(TCloudState& state);

}  // namespace ovag
