#pragma once
// The record navigator: first, prior, next and last row of the product list.

#include <QPointer>
#include <QWidget>

class QToolButton;
#include "adodb.h"

class TDBNavigator : public QWidget {
    Q_OBJECT
public:
    explicit TDBNavigator(QWidget *parent = nullptr);
    void SetDataSource(TDataSource *source);

    QToolButton *FirstBtn;
    QToolButton *PriorBtn;
    QToolButton *NextBtn;
    QToolButton *LastBtn;

private:
    void Move(int which);
    void UpdateButtons();
    QPointer<TDataSource> m_source;
};
