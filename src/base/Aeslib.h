// The settings cipher. A pass phrase turns into an AES-256 key by PBKDF2-HMAC-SHA256 (the first
// integer is the iteration count; derived once per process for each pass phrase and count).
// Every encipherment uses a fresh random 12-byte nonce with AES-256-GCM and writes
//   nonce (12 bytes) · cipher text · tag (16 bytes)
// so that deciphering damaged or foreign bytes, or with another pass phrase, fails instead of
// yielding garbage.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace ovag {

class TEncryption {
  public:
    static constexpr std::size_t kNonceSize = 12;
    static constexpr std::size_t kTagSize = 16;

    // `iterations` is the key-derivation count (the settings cipher uses 262144); `reserved`
    // is kept for callers that pass a second integer and must be 0.
    TEncryption(std::string_view passPhrase, int iterations, int reserved);

    // Reads `source` from its current position to its end and writes the enciphered bytes.
    // The flag is accepted for callers' sake and has no effect.
    void EncryptStream(std::istream& source, std::ostream& destination, bool flag) const;
    // Reads `count` enciphered bytes and writes the plain bytes; false (writing nothing) when
    // they do not decipher.
    bool DecryptStream(std::istream& source, std::ostream& destination, std::int64_t count,
                       bool flag) const;

    std::string encrypt(std::string_view plain) const;
    std::optional<std::string> decrypt(std::string_view cipher) const;

  private:
    std::array<unsigned char, 32> key_{};
};

// The pass phrase, iteration count and second integer of the settings cipher.
inline constexpr std::string_view kSettingsPassPhrase = "k2m9wq4z";
inline constexpr int kSettingsCipherIterations = 262144;
TEncryption settingsCipher();

}  // namespace ovag
