// The Firebird client's isc_attach_database, as Qt's driver reaches it (internal/ClientHooks.h).
#include <dlfcn.h>
#include <ibase.h>

#include <string>

#include "base/IniDocument.h"
#include "db/internal/ClientHooks.h"

extern "C" ISC_STATUS ISC_EXPORT isc_attach_database(ISC_STATUS* status, short nameLength,
                                                     const ISC_SCHAR* name, isc_db_handle* handle,
                                                     short dpbLength, const ISC_SCHAR* dpb) {
    using Attach = ISC_STATUS (*)(ISC_STATUS*, short, const ISC_SCHAR*, isc_db_handle*, short,
                                  const ISC_SCHAR*);
    static const Attach attach = [] {
        void* client = ::dlopen("libfbclient.so.2", RTLD_NOW | RTLD_NOLOAD);
        if (!client) return Attach{};
        auto function = reinterpret_cast<Attach>(::dlsym(client, "isc_attach_database"));
        ::dlclose(client);  // the driver plugin keeps the client loaded
        return function;
    }();
    if (!attach) {
        // Not reachable while a driver is the caller: it loaded the client.
        status[0] = isc_arg_gds;
        status[1] = isc_unavailable;
        status[2] = isc_arg_end;
        return status[1];
    }
    ovag::db::internal::ClientRequest* request = ovag::db::internal::currentClientRequest();
    const bool plainBlock = !dpb || dpbLength <= 0 || dpb[0] == char(isc_dpb_version1);
    if (!request || request->firebirdWireCrypt.empty() || !plainBlock)
        return attach(status, nameLength, name, handle, dpbLength, dpb);
    // The driver's parameter block with one clump more: isc_dpb_config, a firebird.conf line
    // that holds for this attach only.
    std::string block = dpb && dpbLength > 0 ? std::string(dpb, static_cast<std::size_t>(dpbLength))
                                             : std::string(1, char(isc_dpb_version1));
    const std::string line = "WireCrypt = " + request->firebirdWireCrypt;
    block += char(isc_dpb_config);
    block += char(line.size());
    block += line;
    request->carriedOut = true;
    return attach(status, nameLength, name, handle, static_cast<short>(block.size()), block.data());
}

namespace ovag::db::internal {

std::string firebirdWireCryptLevel(const std::string& text) {
    for (const char* level : {"Required", "Enabled", "Disabled"})
        if (sameTextIgnoringCase(trimmedBlanks(text), level)) return level;
    return {};
}

}  // namespace ovag::db::internal
