#include "settings/ServiceIni.h"

#include "platform/Host.h"

namespace ovag {

IniFile serviceIni() {
    return IniFile(platform::applicationDirectory() + "OVAgGoogle.ini", 0600);
}

}  // namespace ovag
