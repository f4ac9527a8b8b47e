/*
 * Lists the events in one Google calendar's trash in a grid and restores the ticked ones. The
 * constructor builds the pickers, grid and buttons, and the first show runs a search over the
 * picked dates. Each page of results becomes grid rows, while the events themselves are kept in
 * FListCancellati. Restoring looks up each ticked row's hidden id among those kept events and
 * hands the event to the trash object, removing the row on success. An overlay label shows the
 * empty text whenever the model has no rows.
 */
#include "ui/CestinoGoogleDlg.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QTimer>
#include <QVBoxLayout>

#include "base/DateTime.h"
#include "base/Errors.h"
#include "base/FormatSettings.h"
#include "sync/MyUTCDate.h"

namespace ovag::ui {
namespace {

// Drops the time of day: only the year, month and day pass between the pickers and DateTime.
QDate toQDate(DateTime d) {
    const DateParts p = d.parts();
    return QDate(p.year, p.month, p.day);
}

DateTime fromQDate(const QDate& d) {
    return DateTime::fromDate(d.year(), d.month(), d.day());
}

// Google's time of an event as this computer's date and time; a text that does not read as
// one is shown as it is.
std::string shownTime(std::string_view text) {
    // An empty time gives an empty cell, with no conversion attempted.
    if (text.empty()) return {};
    try {
        return formatDateTime("dd'/'MM'/'yyyy HH:mm", LeggiDataIsoLocale(text), FormatoIso());
    } catch (const ConversionError&) {
        return std::string(text);
    }
}

}  // namespace

TDlgCestinoGoogle::TDlgCestinoGoogle(std::unique_ptr<GoogleTrash> trash, int interv,
                                     DialogMessages messages, QWidget* parent,
                                     const std::string& calendarName)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      FTrash(std::move(trash)),
      FIntervallo(interv),
      FMessages(std::move(messages)) {
    setObjectName("TDlgCestinoGoogle");
    // The title falls back from the given name to the calendar id, and to the bare title when
    // there is no trash to ask.
    const std::string calendar = calendarName.empty() ? IdAgenda() : calendarName;
    setWindowTitle(QString::fromStdString(
        toolTitle(calendar.empty() ? "Cestino Google" : "Cestino Google: " + calendar)));
    setFixedSize(514, 377);
    setFont(QFont("Tahoma"));

    Label1 = new QLabel("Appuntamenti dal :", this);
    DateTimePicker1 = new QDateEdit(this);
    DateTimePicker1->setCalendarPopup(true);
    DateTimePicker1->setDisplayFormat("dd/MM/yyyy");
    Label2 = new QLabel("Al:", this);
    DateTimePicker2 = new QDateEdit(this);
    DateTimePicker2->setCalendarPopup(true);
    DateTimePicker2->setDisplayFormat("dd/MM/yyyy");
    Button3 = new QPushButton("Cerca dal Cestino", this);
    auto* top = new QHBoxLayout;
    top->addWidget(Label1);
    top->addWidget(DateTimePicker1);
    top->addWidget(Label2);
    top->addWidget(DateTimePicker2);
    top->addStretch();
    top->addWidget(Button3);

    // The in-memory table: id, descrizione, checked, inizio, fine, one row per event.
    dxMemData1 = new QStandardItemModel(0, kColumns, this);
    // The header order must match the Column enum, because rows are read and written by those
    // indices.
    dxMemData1->setHorizontalHeaderLabels({"Seleziona", "id", "Evento", "inizio", "Fine"});
    cxGrid1 = new QTableView(this);
    cxGrid1->setModel(dxMemData1);
    // The id stays in the model, hidden, because restoring matches rows to events by it.
    cxGrid1->setColumnHidden(kId, true);
    // Whole headers and times; the title takes the rest, on as many lines as it needs.
    QHeaderView* header = cxGrid1->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(kDescrizione, QHeaderView::Stretch);
    cxGrid1->setWordWrap(true);
    cxGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    cxGrid1->verticalHeader()->setVisible(false);
    cxGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    cxGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);  // only the tick changes
    // Made a child of the viewport so it covers exactly the grid's visible area; it lets mouse
    // clicks through to the grid.
    FEmpty = new QLabel("<Nessun appuntamento nel cestino>", cxGrid1->viewport());
    FEmpty->setAlignment(Qt::AlignCenter);
    FEmpty->setAttribute(Qt::WA_TransparentForMouseEvents);

    Button2 = new QPushButton("Ripristina App dal Cestino", this);
    Button1 = new QPushButton("Chiudi", this);
    Button1->setDefault(true);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(Button2);
    bottom->addStretch();
    bottom->addWidget(Button1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(cxGrid1, 1);
    layout->addLayout(bottom);

    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(dxMemData1, &QAbstractItemModel::rowsInserted, this, [this] {
        showEmptyText();
        // The columns fit the rows once they are in: a search adds hundreds, one at a time.
        if (FFitPending) return;
        FFitPending = true;
        QTimer::singleShot(0, this, [this] {
            FFitPending = false;
            cxGrid1->resizeColumnsToContents();
        });
    });
    connect(dxMemData1, &QAbstractItemModel::rowsRemoved, this, [this] { showEmptyText(); });
    connect(dxMemData1, &QAbstractItemModel::modelReset, this, [this] { showEmptyText(); });

    // FormCreate: from today to a week later.
    const DateTime today = DateTime::today();
    DateTimePicker1->setDate(toQDate(today));
    DateTimePicker2->setDate(toQDate(today.addDays(7)));
    showEmptyText();
}

std::string TDlgCestinoGoogle::IdAgenda() const {
    return FTrash ? FTrash->calendarId() : std::string();
}

void TDlgCestinoGoogle::showEmptyText() {
    // The geometry is refreshed on every call because the viewport's size follows the dialog's.
    FEmpty->setVisible(dxMemData1->rowCount() == 0);
    FEmpty->setGeometry(cxGrid1->viewport()->rect());
}

void TDlgCestinoGoogle::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    showEmptyText();
}

void TDlgCestinoGoogle::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Later shows, such as after the dialog was hidden, do not search again.
    if (FShown) return;
    FShown = true;
    Button3Click();  // FormShow: the search runs at once
}

void TDlgCestinoGoogle::addRow(std::unique_ptr<TEvent> event) {
    QList<QStandardItem*> row;
    auto* tick = new QStandardItem;
    tick->setCheckable(true);
    tick->setCheckState(Qt::Unchecked);
    tick->setEditable(false);
    row << tick;
    // The event is read for the cells before the last line moves it into the list.
    for (const std::string& text :
         {event->id.str(), event->summary, shownTime(event->startdateTime.view()),
          shownTime(event->enddateTime)}) {
        auto* item = new QStandardItem(QString::fromStdString(text));
        item->setEditable(false);
        row << item;
    }
    dxMemData1->appendRow(row);
    FListCancellati.Add(std::move(event));
}

bool TDlgCestinoGoogle::rowChecked(int row) const {
    return dxMemData1->item(row, kChecked)->checkState() == Qt::Checked;
}

void TDlgCestinoGoogle::setRowChecked(int row, bool checked) {
    dxMemData1->item(row, kChecked)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void TDlgCestinoGoogle::Button3Click() {
    if (FTrash) {
        // The pickers' dates and today pass through trashSearchRange, which decides the range
        // actually searched.
        const TrashRange range =
            trashSearchRange(fromQDate(DateTimePicker1->date()), fromQDate(DateTimePicker2->date()),
                             DateTime::today());
        // The first page that holds entries replaces the rows of the previous search; the rows
        // of every page of this search stay together.
        bool first = true;
        FTrash->search(range, [&](std::vector<std::unique_ptr<TEvent>> events) {
            // If no page arrives, first stays true and the previous rows remain.
            if (first) dxMemData1->removeRows(0, dxMemData1->rowCount());
            first = false;
            for (auto& e : events) addRow(std::move(e));
        });
    }
    // Restoring is offered only when the grid has rows, even if they come from an earlier search.
    Button2->setEnabled(dxMemData1->rowCount() > 0);
}

void TDlgCestinoGoogle::Button2Click() {
    if (!FMessages.confirm("Ripristinare gli appuntamenti selezionati?")) return;
    int row = 0;
    while (row < dxMemData1->rowCount()) {
        // Without a trash object every row is skipped, so the loop only leads to the closing
        // message.
        if (!rowChecked(row) || !FTrash) {
            ++row;
            continue;
        }
        const std::string id = dxMemData1->item(row, kId)->text().toStdString();
        TEvent* event = nullptr;
        // There is no break: when an id was listed by more than one search, the last kept copy is
        // the one restored.
        for (const auto& e : FListCancellati)
            if (e->id == id) event = e.get();
        // A ticked row whose id has no kept event stays in place and is skipped.
        if (event == nullptr) {
            ++row;
            continue;
        }
        switch (FTrash->restore(*event)) {
            case TrashRestore::Restored:
                dxMemData1->removeRow(row);  // the next row moves up
                break;
            case TrashRestore::Refused:
                ++row;  // stays ticked for another try; the log says why
                break;
            case TrashRestore::Failed:
                return;  // Google could not be reached: the rest waits, no final message
        }
    }
    // Reached also when nothing was ticked or every restore was refused.
    FMessages.show(
        "Gli appuntamenti ripristinati saranno visibili in Orvanta dalla prossima "
        "sincronia");
}

}  // namespace ovag::ui
