// The service settings document (TZazariSync): the XML text deciphered from ZazariSync.cpd,
// its properties, and a document written and read again.
//
// Input: "xml\0user\0password\0file list". The XML text goes enciphered into the settings file
// of a scratch application directory (in /dev/shm where there is one: a settings file is written
// on every run), as the service finds it.
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "FuzzCheck.h"
#include "base/Errors.h"
#include "platform/Host.h"
#include "settings/FileCrypt.h"
#include "settings/ZazariSync.h"

using namespace ovag;

namespace {

std::string appDir;

// A value as a reading gives it back: XML reads every line end (CR LF, CR) as LF.
std::string asRead(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\r') {
            out += '\n';
            if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
        } else {
            out += value[i];
        }
    }
    return out;
}

template <class F>
void mayRaise(F f) {
    try {
        f();
    } catch (const ConversionError&) {  // an integer setting that is not a number
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string dir = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/ovag-fuzz-xml-XXXXXX"
                                                                : "/tmp/ovag-fuzz-xml-XXXXXX";
    if (!::mkdtemp(dir.data())) std::abort();
    appDir = dir + "/";
    platform::setApplicationDirectory(appDir);
    std::atexit([] { std::filesystem::remove_all(appDir); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // XML texts end at a NUL: whatever follows the fourth part is not used.
    const auto [xml, user, password, fileList, rest] = fuzz::splitInput<5>(input, '\0');
    {
        std::istringstream plain{std::string(xml)};
        TFileCrypt::ScriviFile(appDir + "ZazariSync.cpd", plain);
    }
    TZazariSync settings;
    const std::string oldUser = settings.User();
    (void)settings.Password();
    (void)settings.FileList();
    mayRaise([&] { (void)settings.Tempo(); });
    mayRaise([&] { (void)settings.ModCanc(); });
    mayRaise([&] { (void)settings.TimerSync(); });
    mayRaise([&] { (void)settings.MetodoSync(); });
    mayRaise([&] { (void)settings.OPWhere(); });

    // What is set is what a new reading of the file gives.
    settings.setPassword(std::string(password));
    settings.setFileList(std::string(fileList));
    settings.setTimerSync(static_cast<int>(size) - 100);
    if (!user.empty()) settings.setUser(std::string(user));
    settings.ScriviFile();
    const TZazariSync again;
    FUZZ_CHECK(again.loadProblem().empty());
    FUZZ_CHECK(again.User() == (user.empty() ? oldUser : asRead(user)));
    FUZZ_CHECK(again.Password() == asRead(password));
    FUZZ_CHECK(again.FileList() == asRead(fileList));
    FUZZ_CHECK(again.TimerSync() == static_cast<int>(size) - 100);
    return 0;
}
