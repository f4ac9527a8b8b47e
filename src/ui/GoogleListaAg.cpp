/*
 * Builds the agenda association dialog, which reports the user's choice only through its modal
 * result: kAssocia, kCancel or kDisassocia. The caller fills the labels and adds the account's
 * calendars with addCalendar, each line carrying its id, which selectedId gives back. Cestino is
 * the only button acting while the dialog is open. It passes the selected id to the openTrash
 * function given at construction.
 */
#include "ui/GoogleListaAg.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/DialogMessages.h"

namespace ovag::ui {

TGoogleListaAgDlg::TGoogleListaAgDlg(std::function<void(QWidget*, const std::string&)> openTrash,
                                     QWidget* parent)
    : QDialog(parent), FOpenTrash(std::move(openTrash)) {
    setObjectName("TGoogleListaAgDlg");
    setWindowTitle(QString::fromStdString(toolTitle("Agende Google")));
    // A starting size; addCalendar widens it for long lines.
    resize(354, 213);
    setSizeGripEnabled(true);

    Label3 = new QLabel("Associa agenda locale ad agenda Google", this);
    Label1 = new QLabel(this);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    Label2 = new QLabel(this);
    Label2->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ListBox1 = new QListWidget(this);
    OKBtn = new QPushButton("Associa", this);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    Button2 = new QPushButton("Cestino", this);
    Button1 = new QPushButton("Disassocia", this);
    Button1->setToolTip(
        "Dissasocia l'agenda di Orvanta da google e cancella gli EntryID dalla tabella di "
        "Orvanta");
    // Hidden here; whoever opens the dialog decides whether Disassocia is offered.
    Button1->setVisible(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Button2);
    buttons->addWidget(Button1);
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);  // the four buttons fit the dialog's width
    layout->addWidget(Label3);
    layout->addWidget(Label1);
    layout->addWidget(Label2);
    layout->addWidget(ListBox1, 1);
    layout->addLayout(buttons);

    // The result buttons need no selection: Associa ends the run even when selectedId is empty.
    connect(OKBtn, &QPushButton::clicked, this, [this] { done(kAssocia); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { done(kCancel); });
    connect(Button1, &QPushButton::clicked, this, [this] { done(kDisassocia); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(ListBox1, &QListWidget::itemSelectionChanged, this, [this] { updateButtons(); });
    // Called once so Cestino starts disabled while the list is empty.
    updateButtons();
}

void TGoogleListaAgDlg::reject() {
    done(kCancel);  // Escape and the window's close box answer "no change"
}

void TGoogleListaAgDlg::addCalendar(const std::string& summary, const std::string& id) {
    auto* item = new QListWidgetItem(QString::fromStdString(summary + "    (id: " + id + ")"));
    // Kept in UserRole so selectedId need not parse the id back out of the shown text.
    item->setData(Qt::UserRole, QString::fromStdString(id));
    ListBox1->addItem(item);
    // Wide enough for the longest entry, as far as a laptop's screen (1366 pixels) allows: two
    // calendars' ids cut at the same place could not be told apart.
    constexpr int kWidest = 1200;
    // Example: a 900-pixel line with a 2-pixel frame, a 17-pixel scroll bar and 6+6 margins wants
    // 900+4+17+12 = 933, so a 354-wide dialog grows to 933; a 1300-pixel line stops at 1200. The
    // dialog only grows here, never shrinks.
    const QMargins around = layout()->contentsMargins();
    const int wanted = ListBox1->sizeHintForColumn(0) + 2 * ListBox1->frameWidth() +
                       ListBox1->verticalScrollBar()->sizeHint().width() + around.left() +
                       around.right();
    if (wanted > width()) resize(std::min(wanted, kWidest), height());
}

std::string TGoogleListaAgDlg::selectedId() const {
    const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
    // With several lines selected only the first counts.
    if (selected.isEmpty()) return {};
    return selected.first()->data(Qt::UserRole).toString().toStdString();
}

void TGoogleListaAgDlg::updateButtons() {
    // Without a selected line there is no calendar whose trash could be opened.
    Button2->setEnabled(!selectedId().empty());
}

void TGoogleListaAgDlg::Button2Click() {
    const std::string id = selectedId();
    // With no selection or no openTrash function, the click does nothing.
    if (id.empty() || !FOpenTrash) return;
    FOpenTrash(this, id);
}

}  // namespace ovag::ui
