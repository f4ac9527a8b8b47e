// The wait dialog of the browser flow: open while the user authorises in the browser; it
// closes with OK when the redirect arrives (handed over by the tool the browser started, see
// RedirectHandOver.h), or with Cancel.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QPushButton>
#include <functional>
#include <optional>
#include <string>

namespace ovag::ui {

class TAuthWaitDlg : public QDialog {
  public:
    explicit TAuthWaitDlg(std::string socketPath, QWidget* parent = nullptr);
    ~TAuthWaitDlg() override;

    QLabel* MainLbl;
    QPushButton* CancelBtn;
    QLineEdit* FResult;  // the redirect URL received

    // Whether the hand-over socket is listening.
    bool listening() const { return FServer.isListening(); }

    // Also waits on `descriptor` (a listener the browser is redirected to): when it is
    // readable, `take` is called; the text it returns ends the wait as a hand-over does,
    // nothing goes on waiting.
    void waitAlsoOn(int descriptor, std::function<std::optional<std::string>()> take);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // Takes a delivered payload: the text goes into FResult and the dialog closes with OK.
    void WMCopyData(const QByteArray& payload);
    void deliver(const std::string& text);

    std::string FSocketPath;
    QLocalServer FServer;
};

// Shows the wait dialog modally; the redirect URL, or "" when the user cancelled.
// `openBrowser` runs once the dialog listens, so that no redirect can come too early.
std::string WaitForAuthCode(const std::function<void()>& openBrowser, QWidget* parent = nullptr);

}  // namespace ovag::ui
