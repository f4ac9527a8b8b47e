/*
 * Locates OVAgGoogle.ini in a given directory or in this process's application directory, and
 * opens it owner-only in both cases.
 */
#include "settings/ServiceIni.h"

#include "platform/Host.h"

namespace ovag {

IniFile serviceIni(const std::string& directory) {
    return IniFile::ownerOnly(directory + "OVAgGoogle.ini");
}

IniFile serviceIni() {
    return serviceIni(platform::applicationDirectory());
}

}  // namespace ovag
