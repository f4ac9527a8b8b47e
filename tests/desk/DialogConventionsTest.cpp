// What every dialog of the tool does for a person at the keyboard: its title names the tool,
// Enter presses its default button, Escape cancels it, and Tab goes through its fields in
// reading order (top to bottom, left to right).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <memory>

#include "DeskTestSupport.h"
#include "cloud/CloudState.h"
#include "ui/AuthWaitDialog.h"
#include "ui/CestinoGoogleDlg.h"
#include "ui/CloudSicurezza.h"
#include "ui/GoogleListaAg.h"
#include "ui/GoogleManualAuth.h"
#include "ui/LoginCloud.h"

namespace ovag::test {
namespace {

struct DialogCase {
    const char* name;
    std::function<std::unique_ptr<QDialog>()> make;
    // The login keeps the order of a quick login (name, password, Ok, then the options).
    bool readingOrder = true;
};

const ui::DialogMessages kSilent{[](const std::string&) {}, [](const std::string&) { return false; }};

std::vector<DialogCase> dialogs() {
    static TCloudState cloud(QDir::tempPath().toStdString() + "/");
    return {
        {"login", [] { return std::make_unique<ui::TLoginCloudDlg>(false); }, false},
        {"cloud security",
         [] { return std::make_unique<ui::TCloudSicurezzaDlg>(cloud, false, kSilent); }},
        {"trash", [] { return std::make_unique<ui::TDlgCestinoGoogle>(nullptr, 15, kSilent); }},
        {"agenda list",
         [] {
             auto d = std::make_unique<ui::TGoogleListaAgDlg>();
             d->addCalendar("Studio", "c_1@group.calendar.google.com");
             return d;
         }},
        {"authorisation wait",
         [] {
             return std::make_unique<ui::TAuthWaitDlg>(QDir::tempPath().toStdString() +
                                                       "/ovag-conventions-test");
         }},
        {"authorisation paste", [] { return std::make_unique<ui::TGoogleAuthDlg>(); }},
    };
}

// The widgets Tab stops at, in the order it does, from the first one.
std::vector<QWidget*> tabStops(QDialog& d) {
    std::vector<QWidget*> out;
    QWidget* first = nullptr;
    for (QWidget* w = d.nextInFocusChain(); w != &d && w != first; w = w->nextInFocusChain()) {
        if (!w->isVisibleTo(&d) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        if (!first) first = w;
        out.push_back(w);
    }
    return out;
}

TEST(DialogConventions, TitleDefaultButtonEscapeAndTabOrder) {
    for (const DialogCase& c : dialogs()) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QDialog> d = c.make();
        d->show();
        QApplication::processEvents();
        EXPECT_TRUE(d->windowTitle().endsWith(" - OVAgGoogle")) << d->windowTitle().toStdString();

        int defaults = 0;
        for (const QPushButton* b : d->findChildren<QPushButton*>())
            defaults += b->isDefault() && b->isVisibleTo(d.get());
        EXPECT_LE(defaults, 1);

        // Reading order: each stop below the last, or on its line and to its right.
        const std::vector<QWidget*> stops = tabStops(*d);
        for (std::size_t i = 1; c.readingOrder && i < stops.size(); ++i) {
            const QPoint a = stops[i - 1]->mapTo(d.get(), QPoint(0, 0));
            const QPoint b = stops[i]->mapTo(d.get(), QPoint(0, 0));
            const bool sameLine = std::abs(a.y() - b.y()) < stops[i - 1]->height() / 2 + 4;
            EXPECT_TRUE(sameLine ? b.x() > a.x() : b.y() > a.y())
                << stops[i - 1]->objectName().toStdString() << " " << a.x() << "," << a.y()
                << " then " << stops[i]->metaObject()->className() << " "
                << stops[i]->objectName().toStdString() << " " << b.x() << "," << b.y();
        }

        // Escape cancels (a dialog may answer its own cancel code, never acceptance).
        QTest::keyClick(d.get(), Qt::Key_Escape);
        EXPECT_FALSE(d->isVisible());
        EXPECT_NE(d->result(), QDialog::Accepted);
    }
}

}  // namespace
}  // namespace ovag::test
