// The cloud login dialog ("Login operatore"): user name and password of the cloud account.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>

namespace ovag::ui {

class TLoginCloudDlg : public QDialog {
  public:
    // `hostRunning`: the host application runs, so "Ricorda il login" is offered. `resend`
    // runs when "Reinvia credenziali" is clicked (it signals the host's main form).
    explicit TLoginCloudDlg(bool hostRunning, std::function<void()> resend = {},
                            QWidget* parent = nullptr);

    QFrame* Bevel1;
    QLabel* LabelUser;
    QLabel* Label1;
    QLineEdit* Edit1;
    QLabel* LabelPwd;
    QLineEdit* Password;
    QPushButton* BTOk;
    QPushButton* Button1;
    QCheckBox* CheckBox1;
    QCheckBox* CBricorda_usr_cloud;
    QLabel* Label3;

    // OK is refused while the user name or the password is empty; Cancel always closes.
    void done(int result) override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void CheckBox1Click(bool checked);
};

}  // namespace ovag::ui
