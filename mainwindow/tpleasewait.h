#pragma once
// The small borderless window kept above all others that tells the user start-up is reading
// the workbook. It only displays; whoever shows it sets its status line.

#include <QWidget>

class QLabel;
class QProgressBar;

class TPleaseWait : public QWidget {
    Q_OBJECT
public:
    explicit TPleaseWait(QWidget *parent = nullptr);

    // Makes the window visible and brings it to the front.
    void ShowWindow();

    QLabel *Label10;
    QLabel *CurrentTableLbl;
    QLabel *Image1;
    QLabel *CurrentProcessLbl;
    QLabel *ActivityLbl;
    QProgressBar *Progress1;

protected:
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Leaves nothing behind for the next user of the window.
    void FormHide();
};
