/*
 * Builds the frameless cloud login dialog: a raised panel holds the user name, the masked
 * password, a show-password box, an optional remember box and a resend link. The caller presets
 * Edit1 and reads Edit1, Password and CBricorda_usr_cloud after exec(). showEvent moves focus to
 * the password when a user name is already filled in, and done() keeps the dialog open on OK until
 * both fields hold text.
 */
#include "ui/LoginCloud.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>

#include "ui/DialogMessages.h"

namespace ovag::ui {

TLoginCloudDlg::TLoginCloudDlg(bool hostRunning, std::function<void()> resend, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName("TLoginCloudDlg");
    setWindowTitle(QString::fromStdString(toolTitle("Login operatore")));
    setFixedSize(341, 203);
    setAutoFillBackground(true);
    QPalette pal = palette();
    // The light-blue Window colour shows in the 3-pixel margin left around Bevel1 by the outer
    // layout.
    pal.setColor(QPalette::Window, QColor(217, 232, 240));
    setPalette(pal);

    Bevel1 = new QFrame(this);
    Bevel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(3, 3, 3, 3);
    outer->addWidget(Bevel1);

    // LabelUser is created disabled and is hidden at the end of the constructor, so its
    // placeholder text shows only if a caller makes it visible.
    LabelUser = new QLabel("LabelUser", Bevel1);
    LabelUser->setEnabled(false);
    Label1 = new QLabel("Login Cloud o MySQL", Bevel1);
    Label1->setToolTip("Configurazione database imnpostate sull'area clienti Kelt");
    Edit1 = new QLineEdit(Bevel1);
    Edit1->setObjectName("Edit1");
    LabelPwd = new QLabel("Password", Bevel1);
    // A masked field: the dots the mask font drew.
    Password = new QLineEdit(Bevel1);
    Password->setObjectName("Password");
    Password->setEchoMode(QLineEdit::Password);
    BTOk = new QPushButton("Ok", Bevel1);
    BTOk->setDefault(true);
    Button1 = new QPushButton("Cancel", Bevel1);
    CheckBox1 = new QCheckBox("Mostra password", Bevel1);
    CheckBox1->setToolTip("Mostra i caratteri della password");
    QFont small("Tahoma");
    small.setPixelSize(11);
    CheckBox1->setFont(small);
    QPalette grey = CheckBox1->palette();
    grey.setColor(QPalette::WindowText, Qt::gray);
    CheckBox1->setPalette(grey);
    CBricorda_usr_cloud = new QCheckBox("Ricorda il login", Bevel1);
    CBricorda_usr_cloud->setToolTip("Ricorda i dati di login del Cloud per gli accessi futuri.");
    // The href is only a target for the link; the linkActivated handler ignores it and runs the
    // resend callback on any click.
    Label3 = new QLabel("<a href=\"#\" style=\"color:#0066cc\">Reinvia credenziali</a>", Bevel1);
    Label3->setCursor(Qt::PointingHandCursor);
    Label3->setTextInteractionFlags(Qt::LinksAccessibleByMouse);

    auto* grid = new QGridLayout(Bevel1);
    grid->addWidget(LabelUser, 0, 0, 1, 2);
    grid->addWidget(Label1, 1, 0, 1, 2);
    grid->addWidget(Edit1, 2, 0, 1, 2);
    grid->addWidget(LabelPwd, 3, 0, 1, 2);
    grid->addWidget(Password, 4, 0, 1, 2);
    grid->addWidget(CheckBox1, 5, 0);
    grid->addWidget(CBricorda_usr_cloud, 5, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Label3);
    buttons->addStretch();
    buttons->addWidget(BTOk);
    buttons->addWidget(Button1);
    grid->addLayout(buttons, 6, 0, 1, 2);

    // Tab order goes through the two fields, then the buttons, then the two check boxes,
    // independent of where the grid places them.
    setTabOrder(Edit1, Password);
    setTabOrder(Password, BTOk);
    setTabOrder(BTOk, Button1);
    setTabOrder(Button1, CheckBox1);
    setTabOrder(CheckBox1, CBricorda_usr_cloud);
    Edit1->setFocus();

    connect(BTOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);
    connect(CheckBox1, &QCheckBox::toggled, this, [this](bool on) { CheckBox1Click(on); });
    // The callback is moved into the lambda; a default-constructed, empty function makes the link
    // do nothing.
    connect(Label3, &QLabel::linkActivated, this, [resend = std::move(resend)] {
        if (resend) resend();
    });

    // FormCreate: the remember box only while the host application runs.
    CBricorda_usr_cloud->setChecked(false);
    // The remember box always starts unchecked and is shown only when hostRunning is true.
    CBricorda_usr_cloud->setVisible(hostRunning);
    Label3->setVisible(true);
    LabelUser->setVisible(false);
}

void TLoginCloudDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Runs after the base class so the focus change applies to the shown dialog; for example a
    // preset user name with an empty password puts the cursor in Password.
    if (!Edit1->text().isEmpty() && Password->text().isEmpty()) Password->setFocus();
}

void TLoginCloudDlg::CheckBox1Click(bool checked) {
    // Toggling back off restores the masked echo mode, so the same box both shows and hides the
    // password.
    Password->setEchoMode(checked ? QLineEdit::Normal : QLineEdit::Password);
}

void TLoginCloudDlg::done(int result) {
    // Intercepting done() covers the OK button, Enter through the default button and any accept()
    // call. Only the Accepted result is held back, so Cancel and Escape still close. A field of
    // spaces counts as non-empty.
    if (result == QDialog::Accepted && (Edit1->text().isEmpty() || Password->text().isEmpty()))
        return;
    QDialog::done(result);
}

}  // namespace ovag::ui
