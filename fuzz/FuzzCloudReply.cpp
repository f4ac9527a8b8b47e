// The cloud service's replies: the reply body parsed as the request routine parses it, its
// "codice" and "response_message" (codiceRisposta, messaggioRisposta), the masked copy written
// to the request trace (maskedForTrace), and a configuration reply applied to a database
// descriptor (ApplicaRispostaConfigurazione).
//
// Input: a reply body.
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "base/Text.h"
#include "cloud/CloudRest.h"
#include "db/LoginCloud.h"

using namespace ovag;

namespace {

bool secret(const std::string& key) {
    const std::string k = lowerAscii(key);
    return k.ends_with("_b64") || k.find("pwd") != std::string::npos ||
           k.find("password") != std::string::npos;
}

// `masked` is `doc` with every secret member's value, at any depth, replaced by "***".
void checkMasked(const CloudJson& doc, const CloudJson& masked) {
    FUZZ_CHECK(doc.type() == masked.type());
    if (doc.is_array()) {
        FUZZ_CHECK(doc.size() == masked.size());
        for (std::size_t i = 0; i < doc.size(); ++i) checkMasked(doc[i], masked[i]);
    } else if (doc.is_object()) {
        FUZZ_CHECK(doc.size() == masked.size());
        auto m = masked.begin();
        for (auto it = doc.begin(); it != doc.end(); ++it, ++m) {
            FUZZ_CHECK(it.key() == m.key());
            if (secret(it.key()))
                FUZZ_CHECK(m.value() == "***");
            else
                checkMasked(it.value(), m.value());
        }
    } else {
        FUZZ_CHECK(doc == masked);
    }
}

// The descriptor field that a configuration member fills, when the member is a text.
void checkApplied(const CloudJson& configuration, const TRecDatabase& rec) {
    const auto text = [&](const char* key, const std::string& field) {
        const auto it = configuration.find(key);
        if (it != configuration.end() && it->is_string())
            FUZZ_CHECK(field == it->get<std::string>());
    };
    text("server_db", rec.host);
    text("user_db", rec.user);
    text("pwd_db", rec.pwd);
    text("port_db", rec.role);
    text("schema_name_db", rec.schema_db);
    text("descrizione", rec.descrizione_db);
    text("filtro_db", rec.filtro_db);
    text("bucket_ftp", rec.bucket_ftp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CloudJson reply = CloudJson::parse(data, data + size, nullptr, false);
    if (reply.is_discarded()) return 0;
    const int code = codiceRisposta(reply);
    (void)messaggioRisposta(reply);
    const CloudJson masked = maskedForTrace(reply);
    checkMasked(reply, masked);
    const std::string trace = masked.dump(2, ' ', false, CloudJson::error_handler_t::replace);
    FUZZ_CHECK(!CloudJson::parse(trace, nullptr, false).is_discarded());

    TCloudState cloud("/nonexistent/");
    TRecDatabase rec;
    try {
        ApplicaRispostaConfigurazione(reply, "fuzz", rec, cloud);
    } catch (const DatabasePathError&) {
        return 0;
    }
    FUZZ_CHECK(code == 1);
    checkApplied(reply["dati"]["ConfigurazioniCloud"], rec);
    return 0;
}
