/*
 * Runs a modal wait for the browser's redirect. The dialog owns a local socket server, gathers
 * each client's bytes until it disconnects, and turns a payload of acceptable size into redirect
 * text that fills the hidden result field and accepts the dialog. Any readable descriptor added
 * with waitAlsoOn can end the wait the same way through deliver. WaitForAuthCode builds the
 * dialog, so the server listens before the browser opens, then returns the result text, or an
 * empty string on cancel.
 */
#include "ui/AuthWaitDialog.h"

#include <QHBoxLayout>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <memory>

#include "ui/DialogMessages.h"
#include "ui/RedirectHandOver.h"

namespace ovag::ui {
namespace {

// A payload longer than the receiver's buffer (plus its NUL) is not waited for to its end.
constexpr qsizetype kMaxPayloadBytes = 2 * (kMaxRedirectCharacters + 1) + 2;

}  // namespace

TAuthWaitDlg::TAuthWaitDlg(std::string socketPath, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint),
      FSocketPath(std::move(socketPath)) {
    setObjectName("TAuthWaitDlg");
    setWindowTitle(QString::fromStdString(toolTitle("Autorizzazione Google")));
    setFixedSize(253, 77);
    QFont tahoma("Tahoma");
    tahoma.setPixelSize(11);  // Tahoma 8
    setFont(tahoma);
    MainLbl = new QLabel("Attendere per il codice di autorizzazione...", this);
    MainLbl->setAlignment(Qt::AlignCenter);
    MainLbl->setWordWrap(true);
    CancelBtn = new QPushButton("Annulla", this);
    FResult = new QLineEdit(this);
    FResult->setVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MainLbl);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(CancelBtn);
    row->addStretch();
    layout->addLayout(row);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    // Only this user may hand a redirect over: the socket is owner-only, in the user's own
    // runtime directory. A socket left by a process that ended is replaced.
    FServer.setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = QString::fromStdString(FSocketPath);
    // If the second listen also fails, showEvent tries again when the dialog appears.
    if (!FServer.listen(name)) {
        QLocalServer::removeServer(name);
        FServer.listen(name);
    }
    connect(&FServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = FServer.nextPendingConnection()) {
            socket->setParent(this);
            // Shared by the two handlers below, so bytes from readyRead and the final readAll land
            // in one buffer that lives as long as either connection.
            auto received = std::make_shared<QByteArray>();
            connect(socket, &QLocalSocket::readyRead, socket, [socket, received] {
                // Asks for at most one byte past the limit: with a limit of L, a buffer holding L
                // bytes requests 1 more, and reaching L+1 bytes marks the payload as too long and
                // aborts the client.
                received->append(socket->read(kMaxPayloadBytes + 1 - received->size()));
                if (received->size() > kMaxPayloadBytes) socket->abort();
            });
            connect(socket, &QLocalSocket::disconnected, this, [this, socket, received] {
                received->append(socket->readAll());
                // Cut at L+1 so any over-long payload, including bytes read after the abort, still
                // fails the size test below and is dropped.
                const QByteArray payload = received->left(kMaxPayloadBytes + 1);
                socket->deleteLater();
                if (payload.size() <= kMaxPayloadBytes) WMCopyData(payload);
            });
        }
    });
}

TAuthWaitDlg::~TAuthWaitDlg() {
    FServer.close();
}

void TAuthWaitDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // AllowCopyDataMessage: the hand-over is open from the moment the dialog shows.
    if (!FServer.isListening()) FServer.listen(QString::fromStdString(FSocketPath));
}

void TAuthWaitDlg::WMCopyData(const QByteArray& payload) {
    // A payload that yields no redirect text is ignored, and the dialog keeps waiting.
    if (const std::optional<std::string> text = redirectFromPayload(payload)) deliver(*text);
}

void TAuthWaitDlg::deliver(const std::string& text) {
    // Input that arrives while the dialog is hidden, before exec shows it or after it has closed,
    // is dropped.
    if (!isVisible()) return;
    raise();
    activateWindow();
    FResult->setText(QString::fromStdString(text));
    accept();
}

void TAuthWaitDlg::waitAlsoOn(int descriptor, std::function<std::optional<std::string>()> take) {
    auto* notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, take = std::move(take)] {
        // When take yields nothing, the notifier stays armed, so later readability calls it again.
        if (const std::optional<std::string> text = take()) deliver(*text);
    });
}

std::string WaitForAuthCode(const std::function<void()>& openBrowser, QWidget* parent) {
    TAuthWaitDlg dialog(redirectSocketPath(), parent);
    if (openBrowser) openBrowser();
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.FResult->text().toStdString();
}

}  // namespace ovag::ui
