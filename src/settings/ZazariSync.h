// The service settings: an XML document (root "Sincro", one child element per setting) kept
// enciphered in ZazariSync.cpd in the application directory, plus the lock file
// ZazariSync.pid and the authorisation state of this computer.
//
// The lock file and SyncGoogle.ini are looked up in the application directory, not in the
// process's current directory: a daemon's current directory is "/", where neither belongs.
#pragma once

#include <memory>
#include <string>

namespace ovag {

class TZazariSync {
  public:
    // Loads the settings file when present. A file that is missing, empty or cannot be
    // deciphered or parsed leaves only the root: every property then gives its default.
    TZazariSync();
    ~TZazariSync();
    TZazariSync(const TZazariSync&) = delete;
    TZazariSync& operator=(const TZazariSync&) = delete;

    const std::string& fileName() const { return ffile; }
    // Why the file on disk was not used ("" when it was, or when there is none).
    const std::string& loadProblem() const { return loadProblem_; }

    std::string User() const;
    void setUser(const std::string& v);
    std::string Password() const;
    void setPassword(const std::string& v);
    std::string FileList() const;  // one database per line
    void setFileList(const std::string& v);
    // Integer settings raise ConversionError when the stored text is not a number.
    int Tempo() const;
    void setTempo(int v);
    int ModCanc() const;
    void setModCanc(int v);
    int TimerSync() const;  // minutes between passes
    void setTimerSync(int v);
    int MetodoSync() const;
    void setMetodoSync(int v);
    bool OPWhere() const;
    void setOPWhere(bool v);

    // Writes the document enciphered, readable by its owner only. Raises IoError.
    void ScriviFile() const;

    // The lock file: true while a lock file written today exists; one from an earlier day is
    // stale and is deleted on reading. Setting true creates it once with "syncing"; setting
    // false deletes it.
    bool Lock() const;
    void setLock(bool value) const;
    std::string lockFileName() const;

    // "Autorizzazione concessa per la sincronizzazione" when this computer's section of
    // SyncGoogle.ini holds an AuthorizationCode, "Autorizzazione mancante" when it holds none,
    // "" without a section for this computer.
    std::string FOAth() const;

  private:
    std::string text(const char* name, const std::string& defaultValue) const;
    int integer(const char* name, int defaultValue) const;
    void set(const char* name, const std::string& value);

    struct Document;
    std::string ffile;
    std::unique_ptr<Document> adoc;
    std::string loadProblem_;
};

}  // namespace ovag
