/*
 * Shows modal message boxes in the windows' font: one with a single Ok button, and a Yes/No
 * question whose answer is true only when Yes is pressed.
 */
#include "app/questionbox.h"

#include "app/windowfont.h"

#include <QMessageBox>

void ShowBox(QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, owner);
    box.setFont(WindowFont());
    box.exec();
}

bool AskQuestion(QWidget* owner, const QString& title, const QString& text) {
    // The buttons' captions are Qt's own, in Italian (see UseItalianTranslations).
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, owner);
    // No is both the default and the escape button, so Enter, Esc or closing the box all answer
    // false.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.setFont(WindowFont());
    return box.exec() == QMessageBox::Yes;
}
