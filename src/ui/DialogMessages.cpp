/*
 * Builds the default DialogMessages, in which both functions open a modal message box titled
 * kMessageTitle.
 */
#include "ui/DialogMessages.h"

#include <QMessageBox>
#include <QPointer>

namespace ovag::ui {

DialogMessages DialogMessages::boxes(QWidget* parent) {
    // QPointer turns null once the parent is destroyed, so a later box opens without a parent.
    QPointer<QWidget> owner(parent);
    return {[owner](const std::string& text) {
                QMessageBox::information(owner, kMessageTitle, QString::fromStdString(text));
            },
            [owner](const std::string& text) {
                // Any answer but Yes gives false.
                return QMessageBox::question(owner, kMessageTitle, QString::fromStdString(text),
                                             QMessageBox::Yes | QMessageBox::No) ==
                       QMessageBox::Yes;
            }};
}

}  // namespace ovag::ui
