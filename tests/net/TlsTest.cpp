// TLS against an https server on loopback with a certificate made for the test: the request
// succeeds only when the certificate is trusted and names the host asked for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "LoopbackServer.h"
#include "net/HttpsRequest.h"

namespace ovag::net {
namespace {

namespace fs = std::filesystem;

// Adapts an OpenSSL free function into a unique_ptr deleter, so the key, certificate and memory
// BIO are released when their pointer leaves scope, including when an ASSERT returns early.
template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Freer<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;

// Builds one X509v3 extension from OpenSSL's text form, such as "critical,CA:TRUE", appends it at
// the end of the certificate's extension list, and then frees its own copy, because X509_add_ext
// stores a duplicate.
void addExtension(X509* cert, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is passed as both issuer and subject because it is self-signed.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    ASSERT_NE(ext, nullptr) << value;
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Runs a PEM writer into a memory BIO and copies out the bytes. BIO_get_mem_data points into the
// BIO's own buffer, so the std::string copy must be made before `bio` is freed on return.
std::string pem(const std::function<int(BIO*)>& write) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    EXPECT_EQ(write(bio.get()), 1);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A self-signed certificate whose subjectAltName is `altName` ("IP:127.0.0.1",
// "DNS:other.example"), written as cert.pem and key.pem into `dir`.
void makeCertificate(const fs::path& dir, const std::string& altName) {
    // A fresh P-256 key is made on each call, so no key material is kept between tests.
    KeyPtr key(EVP_EC_gen("P-256"));
    ASSERT_NE(key, nullptr);
    CertPtr cert(X509_new());
    // The version field counts from zero, so 2 means X.509 v3, the version that carries
    // extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from one hour before now to one day after, so a small clock difference cannot make the
    // certificate not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("OVAgGoogle test"), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);
    // CA:TRUE lets the same file act as the authority that trusting() passes in caFile and as the
    // server's own certificate.
    addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    // The subjectAltName is the only host name given besides the CN. A certificate naming
    // "DNS:other.example" makes the host check fail for 127.0.0.1.
    addExtension(cert.get(), NID_subject_alt_name, altName);
    ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);

    writeFile(dir / "cert.pem", pem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); }));
    writeFile(dir / "key.pem", pem([&](BIO* b) {
                  return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr,
                                                  nullptr);
              }));
}

class Tls : public ::testing::Test {
  protected:
    void SetUp() override {
        // A random suffix keeps runs that happen at the same time from sharing a directory.
        dir_ =
            fs::temp_directory_path() / ("ovag-net-tls-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The server is stopped before its directory is removed, since it was started from the
        // cert.pem and key.pem inside it.
        server_.reset();
        fs::remove_all(dir_);
    }

    // Starts an https server whose certificate names `altName`.
    void startServer(const std::string& altName) {
        makeCertificate(dir_, altName);
        auto ssl = std::make_unique<httplib::SSLServer>((dir_ / "cert.pem").c_str(),
                                                        (dir_ / "key.pem").c_str());
        // is_valid() is false when the certificate or key could not be loaded, so the test stops
        // here rather than at the first request.
        ASSERT_TRUE(ssl->is_valid());
        server_ = std::make_unique<test::LoopbackServer>(
            [](const httplib::Request& req, httplib::Response& res) {
                // The reply echoes the method, so each test can tell which request was answered.
                res.set_content("secure " + req.method, "text/plain");
            },
            std::move(ssl));
    }

    // Client options that trust only this test's certificate, loaded from the file the server
    // uses.
    HttpsRequestOptions trusting() const {
        HttpsRequestOptions options;
        options.caFile = (dir_ / "cert.pem").string();
        return options;
    }

    fs::path dir_;
    std::unique_ptr<test::LoopbackServer> server_;
};

TEST_F(Tls, TrustedCertificateForTheHostIsAccepted) {
    startServer("IP:127.0.0.1");
    HttpsRequest client(trusting());
    EXPECT_EQ(client.HttpsGet("https://" + server_->hostPort() + "/g", {}), "secure GET");
    EXPECT_EQ(client.lastStatus(), 200);
    // A bare host goes over https.
    std::string reply;
    EXPECT_EQ(client.HttpsPost(server_->hostPort(), "/p", {}, "{}", reply), 200);
    EXPECT_EQ(reply, "secure POST");
    // Both requests reached the handler, the bare-host POST included.
    EXPECT_EQ(server_->requests().size(), 2u);
}

TEST_F(Tls, UntrustedCertificateIsRefused) {
    startServer("IP:127.0.0.1");
    HttpsRequest client;  // the system's authorities only
    try {
        client.HttpsGet("https://" + server_->hostPort() + "/g", {});
        FAIL() << "no exception";
    } catch (const TransportError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("certificate"));
    }
    // 0 because no HTTP answer was ever received: the handshake failed first.
    EXPECT_EQ(client.lastStatus(), 0);
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(Tls, CertificateForAnotherHostIsRefused) {
    startServer("DNS:other.example");
    HttpsRequest client(trusting());
    std::string reply;
    // The certificate is trusted, but it names another host, so both the bare-host POST and the
    // full-URL GET are refused before any request reaches the server.
    EXPECT_THROW(client.HttpsPost(server_->hostPort(), "/p", {}, "{}", reply), TransportError);
    EXPECT_THROW(client.HttpsGet("https://" + server_->hostPort() + "/g", {}), TransportError);
    EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
}  // namespace ovag::net
