// Enciphered whole-file input and output with the settings cipher.
#pragma once

#include <sstream>
#include <string>

namespace ovag {

class TFileCrypt {
  public:
    // The deciphered content of `fname`, positioned at its start; empty when the file is
    // absent or does not decipher (a damaged or foreign file counts as no settings).
    static std::stringstream LeggiFile(const std::string& fname);
    // Replaces `fname` with the enciphered content of the whole stream. The file is readable
    // by its owner only: it holds a user and a password. Raises IoError.
    static void ScriviFile(const std::string& fname, std::istream& stream);
};

}  // namespace ovag
