/*
 * Builds the manual authorisation dialog: the caller puts the authorisation URL into Edit1, the
 * user opens or copies it with Button1, pastes the code Google returned into Edit2, and OK or
 * Cancel ends the modal run. The widgets are public members, so the caller fills and reads them
 * around exec(). Nothing is validated here, so OK with an empty Edit2 is accepted.
 */
#include "ui/GoogleManualAuth.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QUrl>

#include "ui/DialogMessages.h"

namespace ovag::ui {

TGoogleAuthDlg::TGoogleAuthDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName("TGoogleAuthDlg");
    setWindowTitle(QString::fromStdString(toolTitle("Autorizzazione all'Accesso ai dati Google")));
    setFixedSize(401, 179);

    Label1 = new QLabel(
        "Copiare ed incollare ila linea sottostante in unbrowser con i javascript abilitati", this);
    Label1->setWordWrap(true);
    Edit1 = new QLineEdit(this);
    Button1 = new QPushButton("...", this);
    Button1->setToolTip("Copia negli appunti");
    Label2 = new QLabel("Incollare il codice di autorizzazione ritornato da Google", this);
    Edit2 = new QLineEdit(this);
    Button2 = new QPushButton("...", this);
    Button2->setToolTip("Incolla codice da clipboard");
    OKBtn = new QPushButton("OK", this);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    // Both helper buttons are narrowed to icon width, so the line edits in column 0 take the rest
    // of the fixed 401-pixel width.
    for (QPushButton* b : {Button1, Button2}) b->setFixedWidth(28);

    // Rows: 0 is the first label across both columns, 1 the URL with its copy button, 2 the second
    // label, 3 the code with its paste button, and 4 the right-aligned OK and Cancel.
    auto* grid = new QGridLayout(this);
    grid->addWidget(Label1, 0, 0, 1, 2);
    grid->addWidget(Edit1, 1, 0);
    grid->addWidget(Button1, 1, 1);
    grid->addWidget(Label2, 2, 0, 1, 2);
    grid->addWidget(Edit2, 3, 0);
    grid->addWidget(Button2, 3, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    grid->addLayout(buttons, 4, 0, 1, 2);

    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    // The URL is copied to the clipboard and opened in the default browser in one click, so the
    // user can paste it elsewhere if no browser starts; the result of openUrl is ignored.
    connect(Button1, &QPushButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(Edit1->text());
        QDesktopServices::openUrl(QUrl(Edit1->text()));
    });
    // The clipboard text replaces whatever Edit2 held rather than being appended to it.
    connect(Button2, &QPushButton::clicked, this,
            [this] { Edit2->setText(QGuiApplication::clipboard()->text()); });
}

}  // namespace ovag::ui
