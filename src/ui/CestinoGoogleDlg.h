// The Google trash dialog ("Cestino Google"): the cancelled events of one calendar in a date
// range, ticked ones restored on Google. The restored events reach the agenda with the next
// pass, as the final message says.
#pragma once

#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <memory>

#include "sync/GoogleCalendar.h"
#include "sync/GoogleTrash.h"
#include "ui/DialogMessages.h"

namespace ovag::ui {

class TDlgCestinoGoogle : public QDialog {
  public:
    // The columns of the in-memory table, in the grid's order.
    enum Column { kChecked, kId, kDescrizione, kInizio, kFine, kColumns };

    // `trash` reaches the calendar's trash (none: the dialog only shows rows added to it);
    // `interv` is the agenda slot in minutes, kept with the dialog; `calendarName` names the
    // calendar in the title (its id when empty).
    TDlgCestinoGoogle(std::unique_ptr<GoogleTrash> trash, int interv, DialogMessages messages,
                      QWidget* parent = nullptr, const std::string& calendarName = {});

    QLabel* Label1;
    QDateEdit* DateTimePicker1;
    QLabel* Label2;
    QDateEdit* DateTimePicker2;
    QPushButton* Button3;
    QTableView* cxGrid1;
    QStandardItemModel* dxMemData1;
    QPushButton* Button2;
    QPushButton* Button1;

    std::string IdAgenda() const;
    int Intervallo() const { return FIntervallo; }
    // The events listed since the dialog opened, across searches.
    const TCalendar& ListCancellati() const { return FListCancellati; }

    // Appends one row for `event` (unticked) and keeps the event. Its start and end show as
    // the tool writes dates and times ("14/12/2026 09:00", this computer's time).
    void addRow(std::unique_ptr<TEvent> event);
    bool rowChecked(int row) const;
    void setRowChecked(int row, bool checked);

    void Button3Click();
    void Button2Click();

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void showEmptyText();

    std::unique_ptr<GoogleTrash> FTrash;
    int FIntervallo;
    DialogMessages FMessages;
    TCalendar FListCancellati;
    QLabel* FEmpty;
    bool FShown = false;
    bool FFitPending = false;
};

}  // namespace ovag::ui
