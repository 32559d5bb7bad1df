#pragma once
// A one-line edit that takes digit keys only, so neither a sign nor a decimal separator can be
// typed; a text set by the program (say "27.5" read from the workbook) stays as it is.

#include <QLineEdit>

class TNumberEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TNumberEdit(QWidget *parent = nullptr);
signals:
    void exited(); // the focus left the edit
protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
};
