// The copy-and-paste authorisation dialog ("Autorizzazione all'Accesso ai dati Google"), for a
// code obtained elsewhere: the authorisation URL to open, and the code Google returned.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace ovag::ui {

class TGoogleAuthDlg : public QDialog {
  public:
    explicit TGoogleAuthDlg(QWidget* parent = nullptr);

    QLabel* Label1;
    QLineEdit* Edit1;  // the authorisation URL
    QPushButton* Button1;
    QLabel* Label2;
    QLineEdit* Edit2;  // the code
    QPushButton* Button2;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
};

}  // namespace ovag::ui
