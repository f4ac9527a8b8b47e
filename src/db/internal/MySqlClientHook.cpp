// The MySQL client's mysql_ssl_set, as Qt's driver reaches it (internal/ClientHooks.h).
#include <dlfcn.h>
#include <mysql.h>

#include <cstring>

#include "db/internal/ClientHooks.h"

namespace {

// A function of the MariaDB client the driver plugin loaded; null before that.
template <typename Function>
Function clientFunction(const char* name) {
    void* client = ::dlopen("libmariadb.so.3", RTLD_NOW | RTLD_NOLOAD);
    if (!client) return nullptr;
    auto function = reinterpret_cast<Function>(::dlsym(client, name));
    ::dlclose(client);  // only drops the reference taken above; the plugin keeps it loaded
    return function;
}

}  // namespace

extern "C" int STDCALL mysql_ssl_set(MYSQL* mysql, const char* key, const char* cert,
                                     const char* ca, const char* capath, const char* cipher) {
    using SslSet = int (*)(MYSQL*, const char*, const char*, const char*, const char*, const char*);
    using Options = int (*)(MYSQL*, enum mysql_option, const void*);
    static const auto sslSet = clientFunction<SslSet>("mysql_ssl_set");
    static const auto options = clientFunction<Options>("mysql_options");
    if (!sslSet || !options) return 1;
    const int result = sslSet(mysql, key, cert, ca, capath, cipher);
    ovag::db::internal::ClientRequest* request = ovag::db::internal::currentClientRequest();
    if (result == 0 && request && request->verifyMySqlServer) {
        const my_bool on = 1;
        if (options(mysql, MYSQL_OPT_SSL_ENFORCE, &on) == 0 &&
            options(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on) == 0)
            request->carriedOut = true;
    }
    return result;
}

namespace ovag::db::internal {

std::string mySqlCipher(const QVariant& driverHandle) {
    // Qt names the handle's type by the struct behind MYSQL.
    const char* type = driverHandle.isValid() ? driverHandle.typeName() : "";
    if (std::strcmp(type, "MYSQL*") != 0 && std::strcmp(type, "st_mysql*") != 0) return {};
    MYSQL* mysql = *static_cast<MYSQL* const*>(driverHandle.constData());
    using GetCipher = const char* (*)(MYSQL*);
    static const auto getCipher = clientFunction<GetCipher>("mysql_get_ssl_cipher");
    const char* cipher = mysql && getCipher ? getCipher(mysql) : nullptr;
    return cipher ? cipher : "";
}

}  // namespace ovag::db::internal
