#pragma once
// The search panel: a field and one or more keys searched in every price sheet, the hits per
// sheet, the history of keys that found something, and the jump that shows the hits in the
// product list through the quick find.

#include <QObject>
#include <QPointer>
#include <functional>

class QComboBox;
class QLabel;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TADOConnection;
class TADOQuery;
class THyperGrid;
class TQuickFind;

// The first node, depth first from Start (or the first top-level node), whose text is Text.
QTreeWidgetItem *FindTreeNodeByText(QTreeWidget *tree, QTreeWidgetItem *start, const QString &text);

class TPriceSearch : public QObject {
    Q_OBJECT
public:
    // Creates the controls as children of parent; the owner lays them out.
    explicit TPriceSearch(QWidget *parent);

    // What the search works with; all set before the first search.
    struct Links {
        TADOConnection *connection = nullptr;
        TADOQuery *readWrite = nullptr;          // runs the statements
        TADOQuery *productList = nullptr;        // its fields are the searchable ones
        std::function<QString()> databaseName;   // schema name of the statements
        QTreeWidget *tree = nullptr;
        TQuickFind *quickFind = nullptr;
        std::function<void()> showGridPanel;     // the grid panel and its splitter
        std::function<void()> showAll;           // the show-all command
        std::function<void()> showRecordCnt;
    };
    void SetLinks(Links links) { L = std::move(links); }

    void PricelistBtnClick();
    bool SearchPriceSheets(const QString &key, const QString &field);
    void ShowSearchHits();
    void ResultGridDblClick();
    bool Searching() const { return m_searching; }

    // The keys that found something, newest first.
    QStringList History() const;

    QComboBox *FieldListCmb;
    QLabel *CurrentTableLbl;
    QComboBox *SearchForTb;
    QToolButton *PricelistBtn;
    QLabel *Label3;
    THyperGrid *ResultGrid;

private:
    void AddToHistory(const QString &key);
    bool ParametersSet(const QString &key, const QString &field) const;

    Links L;
    bool m_searching = false;
};
