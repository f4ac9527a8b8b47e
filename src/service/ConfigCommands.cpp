/*
 * Runs the "config" sub-commands: it checks the words given, reads any left-out secret from `in`,
 * validates the value and then reads or writes the settings through TZazariSync. A table of keys
 * pairs each setting's name with a getter, a setter and a Kind, and the Kind decides both how a
 * value is validated and how it is shown. A change follows a fixed order: validate, load, refuse
 * when the loaded file had a problem, set, then ScriviFile. "column-key" and "cloud-login" write
 * to other ini files instead. Usage errors return 2, and exceptions caught at the top return 1.
 */
#include "service/ConfigCommands.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <stdexcept>

#include "base/Errors.h"
#include "base/FormatSettings.h"
#include "base/HexCipher.h"
#include "base/IniDocument.h"
#include "cloud/CloudCredentials.h"
#include "db/LoginCloud.h"
#include "platform/Host.h"
#include "service/PassSettings.h"
#include "service/SecretInput.h"
#include "settings/ServiceIni.h"
#include "settings/ZazariSync.h"

namespace ovag::service {
namespace {

// The Kind drives validate() and the display in show() and shown(); Minutes is an Integer that
// must also lie within kMinTimerSync..kMaxTimerSync.
enum class Kind { Text, Secret, List, Integer, Minutes, Boolean };

// `get` gives the setting as text for display, and `set` turns validated text back into the
// setting.
struct Key {
    const char* name;
    Kind kind;
    std::function<std::string(const TZazariSync&)> get;
    std::function<void(TZazariSync&, const std::string&)> set;  // value already validated
};

std::string boolText(bool b) {
    return b ? "true" : "false";
}

// The table is built once, on the first call, as a function-local static. Its order is the order
// of the show output and of keyNames(). The Integer setters call textToInt again, which is sound
// only because validate() has already accepted the text.
const std::vector<Key>& keys() {
    static const std::vector<Key> table = {
        {"User", Kind::Text, [](const TZazariSync& s) { return s.User(); },
         [](TZazariSync& s, const std::string& v) { s.setUser(v); }},
        {"Password", Kind::Secret, [](const TZazariSync& s) { return s.Password(); },
         [](TZazariSync& s, const std::string& v) { s.setPassword(v); }},
        {"FileList", Kind::List, [](const TZazariSync& s) { return s.FileList(); },
         [](TZazariSync& s, const std::string& v) { s.setFileList(v); }},
        {"Tempo", Kind::Integer, [](const TZazariSync& s) { return std::to_string(s.Tempo()); },
         [](TZazariSync& s, const std::string& v) { s.setTempo(textToInt(v)); }},
        {"ModCanc", Kind::Integer, [](const TZazariSync& s) { return std::to_string(s.ModCanc()); },
         [](TZazariSync& s, const std::string& v) { s.setModCanc(textToInt(v)); }},
        {"TimerSync", Kind::Minutes,
         [](const TZazariSync& s) { return std::to_string(s.TimerSync()); },
         [](TZazariSync& s, const std::string& v) { s.setTimerSync(textToInt(v)); }},
        {"MetodoSync", Kind::Integer,
         [](const TZazariSync& s) { return std::to_string(s.MetodoSync()); },
         [](TZazariSync& s, const std::string& v) { s.setMetodoSync(textToInt(v)); }},
        {"OPWhere", Kind::Boolean, [](const TZazariSync& s) { return boolText(s.OPWhere()); },
         [](TZazariSync& s, const std::string& v) {
             // validate() only lets through true/false/yes/no/1/0 in any case, so everything other
             // than true, yes or 1 here means false.
             s.setOPWhere(sameTextIgnoringCase(v, "true") || sameTextIgnoringCase(v, "yes") ||
                          v == "1");
         }},
    };
    return table;
}

// The search ignores case, so "tempo" finds "Tempo". It returns null for an unknown name, which
// the caller reports as a usage error.
const Key* findKey(const std::string& name) {
    for (const Key& k : keys()) {
        if (sameTextIgnoringCase(k.name, name)) return &k;
    }
    return nullptr;
}

// The first name gets no separator because `names` is still empty, giving "User, Password,
// FileList, ...".
std::string keyNames() {
    std::string names;
    for (const Key& k : keys()) names += (names.empty() ? "" : ", ") + std::string(k.name);
    return names;
}

// "" when `value` suits the key; otherwise what is wrong with it.
std::string validate(const Key& key, const std::string& value) {
    // Text and Secret reject only '\n', since the value must stay one line in the file.
    switch (key.kind) {
        case Kind::Text:
        case Kind::Secret:
            if (value.find('\n') != std::string::npos) {
                return std::string(key.name) + " cannot hold a line break";
            }
            return "";
        case Kind::List:
            return "";
        case Kind::Integer:
        case Kind::Minutes: {
            int n = 0;
            try {
                // For example, "abc" throws ConversionError and becomes "Tempo must be a whole
                // number, not 'abc'".
                n = textToInt(value);
            } catch (const ConversionError&) {
                return std::string(key.name) + " must be a whole number, not '" + value + "'";
            }
            if (key.kind == Kind::Minutes && (n < kMinTimerSync || n > kMaxTimerSync)) {
                return std::string(key.name) + " is in minutes and must be from " +
                       std::to_string(kMinTimerSync) + " to " + std::to_string(kMaxTimerSync) +
                       ", not " + value;
            }
            return "";
        }
        case Kind::Boolean:
            // The comparison ignores case, so "YES" and "False" pass.
            for (const char* ok : {"true", "false", "yes", "no", "1", "0"}) {
                if (sameTextIgnoringCase(value, ok)) return "";
            }
            return std::string(key.name) + " must be true or false, not '" + value + "'";
    }
    return "";
}

// The value as shown: never the password itself.
std::string shown(const Key& key, const TZazariSync& s) {
    const std::string value = key.get(s);
    // Only whether a password is set is revealed: an empty one prints "(not set)".
    if (key.kind == Kind::Secret) return value.empty() ? "(not set)" : "(set)";
    return value;
}

// The database list as shown: MySQL passwords masked.
void printList(std::ostream& out, const std::string& text, const char* indent) {
    // Each entry of the list is printed on its own line with any password in it masked.
    for (const std::string& line : fileListLines(text))
        out << indent << maskedDatabasePath(line) << "\n";
}

// A secret on the command line is seen in the process list and kept in the shell's history:
// it is still taken (scripts may rely on it), with a word on the better way.
void warnOfSecretOnCommandLine(std::ostream& err, const std::string& how) {
    err << "warning: a password given on the command line shows in the process list and stays "
           "in the shell history; "
        << how << "\n";
}

int usage(std::ostream& err, const std::string& message) {
    err << "OVAgGoogleSvc config: " << message << "\n"
        << "Usage: config show | get KEY | set KEY [VALUE|-] | add-database [PATH|-] | "
           "remove-database [PATH|-]\n";
    return 2;
}

// A file that exists but could not be read is never overwritten: it may be another program's
// write caught half-way, or hold settings worth saving.
bool writable(const TZazariSync& s, std::ostream& err) {
    // An empty loadProblem is what allows a write.
    if (s.loadProblem().empty()) return true;
    err << "OVAgGoogleSvc config: " << s.loadProblem()
        << "; nothing changed (remove the file to start from empty settings)\n";
    return false;
}

int show(const TZazariSync& s, std::ostream& out, std::ostream& err) {
    // show still prints every key even when loading failed, so the administrator sees the values
    // that are in effect.
    if (!s.loadProblem().empty()) {
        err << "warning: " << s.loadProblem() << "; showing the defaults\n";
    }
    out << "Settings file: " << s.fileName() << "\n";
    for (const Key& k : keys()) {
        if (k.kind == Kind::List) {
            const std::string text = k.get(s);
            if (fileListLines(text).empty()) {
                out << k.name << ": (empty)\n";
            } else {
                out << k.name << ":\n";
                printList(out, text, "  ");
            }
            continue;
        }
        out << k.name << ": " << shown(k, s) << "\n";
    }
    // An empty FOAth means this computer has no section in SyncGoogle.ini.
    const std::string auth = s.FOAth();
    out << "Google: " << (auth.empty() ? "no section for this computer in SyncGoogle.ini" : auth)
        << "\n";
    return 0;
}

}  // namespace

int runConfigCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                     std::istream& in) {
    if (args.empty()) return usage(err, "no sub-command given");
    const std::string& sub = args[0];
    // wantArgs(n) is true when exactly n words follow the sub-command: "set User bob" has three
    // elements, so wantArgs(2) holds.
    const auto wantArgs = [&](std::size_t n) { return args.size() == n + 1; };

    try {
        // Both commands read the key from `in` and encipher it with CriptaHex; "encipher-key" only
        // prints the hex, while "column-key" stores it in the service ini.
        if (sub == "column-key" || sub == "encipher-key") {
            if (!wantArgs(0))
                return usage(err, sub + " takes no arguments (the key comes from standard input)");
            const std::string key = readSecretLine(in, err, "Column key: ").value_or("");
            // An empty line or end of input gives exit status 2, and nothing is written.
            if (key.empty()) return usage(err, "no key on standard input");
            std::string hex;
            CriptaHex(key, hex);
            if (sub == "encipher-key") {
                out << hex << "\n";
                return 0;
            }
            const IniFile ini = serviceIni();
            ini.write("Database", "ColumnKey", hex);
            out << "Column key stored in " << ini.path() << " ([Database] ColumnKey)\n";
            return 0;
        }
        if (sub == "cloud-login") {
            if (!wantArgs(1))
                return usage(err,
                             "cloud-login takes USER (the password comes from standard input)");
            const std::string& user = args[1];
            const std::string password =
                readSecretLine(in, err, "Password of " + user + ": ").value_or("");
            if (password.empty()) return usage(err, "no password on standard input");
            // A rejected user or password is a usage error (2); any other exception reaches the
            // outer catch and gives 1.
            try {
                storeCloudCredentials(platform::applicationDirectory(), user, password);
            } catch (const std::invalid_argument& e) {
                return usage(err, e.what());
            }
            out << "Cloud credentials of " << user << " stored in "
                << ApriConfigIni(platform::applicationDirectory()).path()
                << " ([Database] cloud_param): the service uses them for cloud databases\n";
            return 0;
        }
        if (sub == "show") {
            if (!wantArgs(0)) return usage(err, "show takes no arguments");
            const TZazariSync s;
            return show(s, out, err);
        }
        if (sub == "get" || sub == "set") {
            // The key is looked up before the word count is checked, because only a Secret key may
            // leave its value out.
            const Key* key = args.size() > 1 ? findKey(args[1]) : nullptr;
            // A secret's value may be left out or given as "-": it is read from standard input.
            const bool secretFromInput = sub == "set" && key && key->kind == Kind::Secret &&
                                         (wantArgs(1) || (wantArgs(2) && args[2] == "-"));
            // "set Password" and "set Password -" read the secret from `in`, whereas "set User"
            // fails here. Every case that gets past this check has args[1].
            if (!wantArgs(sub == "get" ? 1 : 2) && !secretFromInput) {
                return usage(err, sub == "get" ? "get takes KEY" : "set takes KEY VALUE");
            }
            if (!key) return usage(err, "unknown key '" + args[1] + "' (keys: " + keyNames() + ")");
            if (sub == "get") {
                const TZazariSync s;
                // get warns about a load problem but still prints, so the value shown may be a
                // default.
                if (!s.loadProblem().empty()) err << "warning: " << s.loadProblem() << "\n";
                if (key->kind == Kind::List) {
                    printList(out, key->get(s), "");
                } else {
                    out << shown(*key, s) << "\n";
                }
                return 0;
            }
            std::string value;
            if (secretFromInput) {
                const auto typed = readSecretLine(in, err, std::string(key->name) + ": ");
                // Only end of input is refused; an empty typed line is accepted and clears the
                // password.
                if (!typed)
                    return usage(err, std::string("no ") + key->name + " on standard input");
                value = *typed;
            } else {
                value = args[2];
                // An empty value reveals nothing, so it brings no warning.
                if (key->kind == Kind::Secret && !value.empty())
                    warnOfSecretOnCommandLine(
                        err, "next time leave the value out (or give \"-\") and type it");
            }
            // Validation comes before loading, so a bad value never leads to the file being opened
            // for writing.
            if (const std::string problem = validate(*key, value); !problem.empty()) {
                return usage(err, problem);
            }
            TZazariSync s;
            if (!writable(s, err)) return 1;
            key->set(s, value);
            // Changes reach the file only through ScriviFile; a failure there is caught below and
            // returns 1.
            s.ScriviFile();
            return 0;
        }
        if (sub == "add-database" || sub == "remove-database") {
            // A MySQL path holds a password: left out or given as "-", it is read from standard
            // input.
            const bool fromInput = wantArgs(0) || (wantArgs(1) && args[1] == "-");
            if (!wantArgs(1) && !fromInput) return usage(err, sub + " takes PATH");
            std::string path;
            if (fromInput) {
                path = readSecretLine(in, err, "Database path: ").value_or("");
            } else {
                path = args[1];
                // If masking changes the path, it held a password that is now visible on the
                // command line.
                if (maskedDatabasePath(path) != path)
                    warnOfSecretOnCommandLine(
                        err, "next time leave PATH out (or give \"-\") and type it");
            }
            // The check covers both sources: value_or("") turns end of input into an empty path,
            // which is refused.
            if (path.empty() || path.find_first_of("\r\n") != std::string::npos) {
                return usage(err, "a database path is one non-empty line");
            }
            TZazariSync s;
            if (!writable(s, err)) return 1;
            std::vector<std::string> lines = fileListLines(s.FileList());
            // Entries are compared as exact strings, so a path that differs only in case counts as
            // a different database.
            const bool listed = std::find(lines.begin(), lines.end(), path) != lines.end();
            if (sub == "add-database") {
                if (listed)
                    return usage(err, "'" + maskedDatabasePath(path) + "' is already listed");
                lines.push_back(path);
            } else {
                if (!listed) return usage(err, "'" + maskedDatabasePath(path) + "' is not listed");
                // std::erase removes every entry equal to `path`, including any repeated ones.
                std::erase(lines, path);
            }
            // The list is joined back into one text and stored through setFileList before the
            // write.
            s.setFileList(joinFileList(lines));
            s.ScriviFile();
            return 0;
        }
    } catch (const std::exception& e) {
        // Any std::exception, such as one from reading or writing a file, ends the command with
        // status 1.
        err << "OVAgGoogleSvc config: " << e.what() << "\n";
        return 1;
    }
    // A sub-command that matches none of the branches above ends here with status 2.
    return usage(err, "unknown sub-command '" + sub + "'");
}

}  // namespace ovag::service
