/*
 * Turns a pass phrase into an AES-256 key once per process, then enciphers and deciphers whole
 * byte strings with AES-256-GCM through OpenSSL. The TEncryption constructor takes its key from a
 * cache shared by the process. encrypt and decrypt each build their own cipher context. The stream
 * methods read the whole input into memory and hand it to encrypt or decrypt. settingsCipher
 * builds the cipher of the settings files, so repeated calls reuse the cached key.
 */
#include "base/Aeslib.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <algorithm>
#include <istream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <utility>

namespace ovag {
namespace {

// A fixed salt: the files carry no header, and the derived key is cached per process.
constexpr std::string_view kSalt = "OVAgGoogle settings cipher v1";

using Key = std::array<unsigned char, 32>;

// The cache key is the pass phrase together with the iteration count, so the same phrase with
// another count derives its own key. The mutex guards the one map that all threads share.
Key deriveKey(std::string_view passPhrase, int iterations) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, int>, Key> cache;
    std::lock_guard lock(mutex);
    // try_emplace first inserts a zero-filled key. Only the call that inserted it runs PBKDF2 to
    // fill it; a hit returns the stored key at once.
    auto [it, inserted] = cache.try_emplace({std::string(passPhrase), iterations});
    if (inserted) {
        if (PKCS5_PBKDF2_HMAC(passPhrase.data(), static_cast<int>(passPhrase.size()),
                              reinterpret_cast<const unsigned char*>(kSalt.data()),
                              static_cast<int>(kSalt.size()), iterations, EVP_sha256(),
                              static_cast<int>(it->second.size()), it->second.data()) != 1) {
            // Removing the zero placeholder on failure means no later call is handed it as a key;
            // the next call tries the derivation again.
            cache.erase(it);
            throw std::runtime_error("Key derivation failed");
        }
    }
    return it->second;
}

// Lets unique_ptr free the OpenSSL context on every exit, including the throws below.
struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

CipherContext newContext() {
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw std::runtime_error("Out of memory for the cipher");
    return ctx;
}

const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

TEncryption::TEncryption(std::string_view passPhrase, int iterations, int reserved) {
    if (iterations < 1 || reserved != 0)
        throw std::invalid_argument("Cipher: iterations must be positive and reserved 0");
    key_ = deriveKey(passPhrase, iterations);
}

std::string TEncryption::encrypt(std::string_view plain) const {
    // One buffer holds the whole output. GCM adds no padding, so the body is exactly as long as
    // the plain text: 5 plain bytes give 12 + 5 + 16 = 33 bytes.
    std::string out(kNonceSize + plain.size() + kTagSize, '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    // The nonce goes straight into the first 12 bytes of the output, so enciphering the same text
    // twice gives different bytes.
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1)
        throw std::runtime_error("No random bytes for the cipher");
    CipherContext ctx = newContext();
    int len = 0;
    auto* body = nonce + kNonceSize;
    // Update writes all plain.size() body bytes and Final writes none, which is why the tag is
    // fetched to body + plain.size().
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), body, &len, bytes(plain), static_cast<int>(plain.size())) !=
            1 ||
        EVP_EncryptFinal_ex(ctx.get(), body + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            body + plain.size()) != 1)
        throw std::runtime_error("Encipherment failed");
    return out;
}

std::optional<std::string> TEncryption::decrypt(std::string_view cipher) const {
    // Fewer than 28 bytes cannot hold a nonce and a tag. Exactly 28 bytes is an empty plain text
    // that still needs a matching tag.
    if (cipher.size() < kNonceSize + kTagSize) return std::nullopt;
    const std::size_t bodySize = cipher.size() - kNonceSize - kTagSize;
    std::string plain(bodySize, '\0');
    CipherContext ctx = newContext();
    int len = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    // The tag is the last 16 bytes and must be set before DecryptFinal_ex. That call fails on a
    // wrong key or any changed byte, and the partly written plain text is then dropped.
    std::array<unsigned char, kTagSize> tag{};
    std::copy_n(bytes(cipher) + kNonceSize + bodySize, kTagSize, tag.begin());
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), bytes(cipher)) !=
            1 ||
        EVP_DecryptUpdate(ctx.get(), out, &len, bytes(cipher) + kNonceSize,
                          static_cast<int>(bodySize)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                            tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + len, &len) != 1)
        return std::nullopt;
    return plain;
}

void TEncryption::EncryptStream(std::istream& source, std::ostream& destination, bool) const {
    // Reads from the current position to the end of the stream, because the cipher works on the
    // whole text at once.
    const std::string plain{std::istreambuf_iterator<char>(source), {}};
    const std::string cipher = encrypt(plain);
    destination.write(cipher.data(), static_cast<std::streamsize>(cipher.size()));
}

bool TEncryption::DecryptStream(std::istream& source, std::ostream& destination, std::int64_t count,
                                bool) const {
    if (count < 0) return false;
    std::string cipher(static_cast<std::size_t>(count), '\0');
    source.read(cipher.data(), static_cast<std::streamsize>(count));
    // A short read fails before any deciphering: for example, 40 bytes asked with only 30 left.
    if (source.gcount() != count) return false;
    const auto plain = decrypt(cipher);
    if (!plain) return false;
    // Writing only after decrypt succeeded leaves destination untouched on failure.
    destination.write(plain->data(), static_cast<std::streamsize>(plain->size()));
    return true;
}

// Each call builds a new TEncryption, but only the first call pays for the 262144-iteration
// derivation; later calls hit the cache.
TEncryption settingsCipher() {
    return TEncryption(kSettingsPassPhrase, kSettingsCipherIterations, 0);
}

}  // namespace ovag
