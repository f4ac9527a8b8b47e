// The agenda association dialog ("Agende Google"): one local agenda, the calendar it is bound
// to, and the account's calendars to bind it to; it also opens a listed calendar's trash. It
// changes nothing itself: the association job acts on its result.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <functional>
#include <string>

namespace ovag::ui {

class TGoogleListaAgDlg : public QDialog {
  public:
    // Modal results.
    static constexpr int kAssocia = 1, kCancel = 2, kDisassocia = 3;

    // `openTrash` shows the trash dialog of a calendar id over this dialog, modally.
    explicit TGoogleListaAgDlg(std::function<void(QWidget*, const std::string&)> openTrash = {},
                               QWidget* parent = nullptr);

    QLabel* Label3;
    QLabel* Label1;
    QLabel* Label2;
    QListWidget* ListBox1;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    QPushButton* Button2;
    QPushButton* Button1;

    // Handed to the trash dialog.
    std::string Access;
    int Interv = 0;

    // Adds a line "summary    (id: ID)" with `id` attached.
    void addCalendar(const std::string& summary, const std::string& id);
    // The id attached to the selected line; "" when none is selected.
    std::string selectedId() const;

    // Escape and the close box answer "no change" (2).
    void reject() override;

  private:
    void Button2Click();
    void updateButtons();

    std::function<void(QWidget*, const std::string&)> FOpenTrash;
};

}  // namespace ovag::ui
