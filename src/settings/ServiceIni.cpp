#include "settings/ServiceIni.h"

#include "platform/Host.h"

namespace ovag {

IniFile serviceIni(const std::string& directory) {
    return IniFile(directory + "OVAgGoogle.ini", 0600);
}

IniFile serviceIni() {
    return serviceIni(platform::applicationDirectory());
}

}  // namespace ovag
