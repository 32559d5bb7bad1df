#pragma once
// Workbook query layer: a workbook read as a database.
//
// TADOConnection reads the workbook named by its connection string into a column store and
// exposes every worksheet ("Sheet$") and named range to an in-memory SQLite engine as a
// virtual table, in a schema named after the workbook, so "[PLRN].[Prices$]" resolves as
// written. TADOQuery runs one statement, keeps its result (as row references into the column
// store where it can), and offers Delphi-style navigation, Sort and Filter over it.
// TDataSource shares one query's current row among every widget bound to it.
//
// Failures throw KindError: "EOleException" for connect and statement failures (the
// provider's kind), "EDatabaseError" for misuse of fields, filters, sorts and states.

#include "kinderror.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace xls { struct Workbook; }

class TADOQuery;

// ---- Names and literals in statements ------------------------------------------------------

// The one way a name from outside (workbook, sheet, column) enters a statement: "[" + name + "]"
// for every name without "]" (so ordinary names give exactly the usual text), and a
// double-quoted identifier with inner quotes doubled otherwise. No name can break out.
QString QuoteIdent(const QString &name);
// A column name as statements and filters write it: bare when it is a plain identifier and
// no keyword ("ProductOrderCode"), otherwise as QuoteIdent gives it ("[Order]", "[Unit Cost]").
QString QuoteField(const QString &name);
// "[" db "].[" sheet "$]": a worksheet known by name.
QString SheetTableRef(const QString &databaseName, const QString &sheetName);
// "[" db "].[" name "]": a name from TADOConnection::GetTableNames (already ends in "$").
QString ListedTableRef(const QString &databaseName, const QString &tableName);
// A string literal: the value in apostrophes with every inner apostrophe doubled.
QString QuoteString(const QString &value);

// ---- Settings held as plain values ---------------------------------------------------------

enum TFieldType {
    ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
    ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftFixedChar,
    ftWideString, ftLargeint, ftWideMemo, ftSingle
};

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };
enum TCursorType { ctUnspecified, ctOpenForwardOnly, ctKeyset, ctDynamic, ctStatic };
enum TADOLockType { ltUnspecified, ltReadOnly, ltPessimistic, ltOptimistic, ltBatchOptimistic };
enum TConnectMode {
    cmUnknown, cmRead, cmWrite, cmReadWrite, cmShareDenyRead, cmShareDenyWrite,
    cmShareExclusive, cmShareDenyNone
};

// ---- Connection ----------------------------------------------------------------------------

class QElapsedTimer;
namespace db { class Engine; struct Result; struct Store; struct Table; }

class TADOConnection {
public:
    TADOConnection();
    ~TADOConnection();
    TADOConnection(const TADOConnection &) = delete;
    TADOConnection &operator=(const TADOConnection &) = delete;

    // Kept exactly as assigned and read back unchanged. Assigning while connected closes first.
    QString ConnectionString() const;
    void SetConnectionString(const QString &value);

    // From the connection string: "Data Source", "Extended Properties", HDR (top level or
    // inside the extended properties; default YES).
    QString DataSource() const;
    QString ExtendedProperties() const;
    bool HasHeaderRow() const;

    // Schema name that statements use for this workbook ("[PLRN].[Prices$]"): the data
    // source's file name without its final ".xls", unless set explicitly. Applied at Open.
    QString DatabaseName() const;
    void SetDatabaseName(const QString &name); // empty: back to the file-name rule

    // Reads the workbook and registers its tables. Throws KindError "EOleException" whose
    // text names the reason (missing file, not a workbook, password, damaged, ...).
    void Open();
    // Connects to a workbook already read (tools and tests); the data source is not read.
    void OpenWorkbook(xls::Workbook &&workbook);
    // Frees the engine and the file. Open queries keep the rows they hold.
    void Close();
    bool Connected() const;
    void SetConnected(bool value);

    // One name per worksheet (ending in "$") in workbook order, then one per named range;
    // connects first when needed. The engine has no system tables; the switch is accepted
    // for the usual signature.
    QStringList GetTableNames(bool systemTables = false) const;

    int CommandTimeout() const;              // seconds; statements default to their own
    void SetCommandTimeout(int seconds);
    bool LoginPrompt() const;
    void SetLoginPrompt(bool value);
    TConnectMode Mode() const;
    void SetMode(TConnectMode value);

    // Reads the workbook at path and builds its tables on a worker thread, so that start-up has
    // them while its windows are built; warm runs beside on the first worksheet's table as soon as
    // it is built (start-up sorts its list), and statements wait for it. Open takes the tables,
    // once all are built, when it opens the same, unchanged file with the same header setting;
    // anything else (a failed read included) reads as always.
    // statements, when given, names the statements start-up will run (from the first worksheet's
    // table): they run once the tables are built, on a worker of their own and an engine for
    // schema, and a query of a connection of that database name that runs the same text takes
    // the rows made there, once. Failures there are dropped: the query then runs as always.
    static void Prefetch(const QString &path, bool header, std::function<void(const db::Table &)> warm = {},
                         const QString &schema = {},
                         std::function<QStringList(const db::Table &)> statements = {});
    // Waits for a prefetch nobody took and forgets it.
    static void DropPrefetch();
    // True while a prefetch is still reading or building its tables.
    static bool PrefetchPending();

    // Installed providers. A connection string that names a provider needs it installed, as
    // the real data layer does; "Microsoft.Jet.OLEDB.4.0" is installed from the start.
    static void RegisterProvider(const QString &name);
    static void UnregisterProvider(const QString &name);
    static bool IsProviderRegistered(const QString &name);

    // Phase times of the last Open, for --time: reading the file, loading into the engine.
    struct Timings { qint64 readNs = 0; qint64 loadNs = 0; };
    Timings LastOpenTimings() const;

    db::Engine *engine() const; // internal: the live engine; nullptr when closed or not yet needed

private:
    friend class TADOQuery;
    void attachQuery(TADOQuery *query);
    void detachQuery(TADOQuery *query);
    void openLoaded(xls::Workbook &workbook, qint64 readNs);
    void openStore(std::shared_ptr<db::Store> store, qint64 readNs, const QElapsedTimer &loadTimer);
    // The engine statements run on, made or taken from the run-ahead when first needed.
    db::Engine &liveEngine();
    // Waits for work a prefetch left running on the tables; statements run after it.
    void awaitTables();
    // The rows of sql when it ran ahead for this connection; nullptr otherwise.
    std::shared_ptr<db::Result> takeRunAhead(const QString &sql);
    struct Private;
    std::unique_ptr<Private> d;
};

// ---- Fields --------------------------------------------------------------------------------

// A light handle on one column of a query's result; reads the query's current row. Stays
// usable across reloads while the query still has a column of that name.
class TField {
public:
    TField() = default;
    bool IsValid() const { return m_query != nullptr; }

    QString FieldName() const { return m_name; }
    TFieldType DataType() const;
    int Index() const;            // position in the query's fields, -1 if gone
    int Size() const;             // 255 for short text, 0 otherwise

    QVariant Value() const;       // null QVariant for an empty cell or an empty result
    QString AsString() const;     // "" for null; numbers without a trailing ".0"
    double AsFloat() const;       // 0 for null or text that is not a number
    int AsInteger() const;
    bool IsNull() const;

private:
    friend class TADOQuery;
    TField(const TADOQuery *query, int index, QString name, quint64 generation)
        : m_query(query), m_index(index), m_name(std::move(name)), m_generation(generation) {}
    int resolve() const;
    const TADOQuery *m_query = nullptr;
    mutable int m_index = -1;
    QString m_name;
    mutable quint64 m_generation = 0;
};

// ---- Statement lines and parameters --------------------------------------------------------

class TStrings {
public:
    void Clear();
    void Add(const QString &line);
    int Count() const { return int(m_lines.size()); }
    QString operator[](int i) const { return m_lines.at(i); }
    QStringList Lines() const { return m_lines; }
    QString Text() const { return m_lines.join(QLatin1Char('\n')); } // the statement
    void SetText(const QString &text); // split at line breaks

private:
    friend class TADOQuery;
    QStringList m_lines;
    TADOQuery *m_owner = nullptr;
};

class TParameter {
public:
    explicit TParameter(QString name) : m_name(std::move(name)) {}
    QString Name() const { return m_name; }
    QVariant Value() const { return m_value; }
    void SetValue(const QVariant &value) { m_value = value; }
private:
    QString m_name;
    QVariant m_value;
};

// The markers of the statement (":1" is parameter "1"), refreshed whenever the SQL changes.
class TParameters {
public:
    int Count() const { return int(m_items.size()); }
    TParameter &Items(int i) { return m_items.at(std::size_t(i)); }
    TParameter *FindParam(const QString &name);
    TParameter &ParamByName(const QString &name); // throws EDatabaseError when absent

private:
    friend class TADOQuery;
    std::vector<TParameter> m_items;
};

// ---- Query ---------------------------------------------------------------------------------

namespace db { struct Result; }

class TADOQuery : public QObject {
    Q_OBJECT
public:
    explicit TADOQuery(QObject *parent = nullptr);
    ~TADOQuery() override;

    QString Name() const { return objectName(); } // "PLRN": used in messages
    void SetName(const QString &name) { setObjectName(name); }

    TADOConnection *Connection() const;
    void SetConnection(TADOConnection *connection);

    // Lines joined with a line break form one statement. Changing them closes the query.
    TStrings &SQL() { return m_sql; }
    const TStrings &SQL() const { return m_sql; }
    TParameters &Parameters() { return m_params; }

    // Runs the statement (connecting first if needed). Markers are bound, never spliced.
    // A bad statement throws KindError "EOleException" and leaves the query closed.
    void Open();
    void Close();
    bool Active() const;
    void SetActive(bool value);
    TDataSetState State() const { return m_state; }

    // Rows visible after the filter (0 while closed); navigation over them.
    int RecordCount() const;
    void First();
    void Last();
    void Next();
    void Prior();
    void MoveBy(int distance);
    bool Eof() const;
    bool Bof() const;
    int RecNo() const;          // 1-based, 0 when there is no current row
    void SetRecNo(int recNo);

    int FieldCount() const;
    TField Field(int index) const;
    QList<TField> Fields() const;
    TField FindField(const QString &name) const;    // invalid handle when absent
    TField FieldByName(const QString &name) const;  // throws EDatabaseError when absent
    int FieldIndex(const QString &name) const;      // case-insensitive, -1 when absent

    // "Name", "Name DESC", "A, B DESC": reorders the rows in place and moves to the first.
    // Empty: the statement's own order. Cleared by Close.
    QString Sort() const { return m_sort; }
    void SetSort(const QString &sort);

    // A SQL expression over the result's columns. A filter that cannot be applied throws
    // EDatabaseError and leaves the query unfiltered (Filtered false). It stays in force
    // across Close/Open until changed or switched off.
    QString Filter() const { return m_filter; }
    void SetFilter(const QString &filter);
    bool Filtered() const { return m_filtered; }
    void SetFiltered(bool value);
    // A row test applied with the filter while filtering is on (the OnFilterRecord event):
    // called with a result row that the filter text lets through (every row when there is no
    // filter text); false hides the row. Setting it re-applies the filter. Empty: no test.
    using FilterRecordEvent = std::function<bool(const TADOQuery &query, int resultRow)>;
    void SetOnFilterRecord(FilterRecordEvent event);
    bool HasOnFilterRecord() const { return bool(m_onFilterRecord); }
    // Display text of a result row (as the row test sees it), independent of sort and filter.
    QString ResultText(int resultRow, int col) const { return textAt(resultRow, col); }

    // Editing goes no further than the state: nothing is ever posted.
    void Edit();
    void Cancel();
    bool CanModify() const;

    int CommandTimeout() const { return m_commandTimeout; } // seconds, 0: none
    void SetCommandTimeout(int seconds) { m_commandTimeout = seconds; }
    TCursorType CursorType() const { return m_cursorType; }
    void SetCursorType(TCursorType value) { m_cursorType = value; }
    TADOLockType LockType() const { return m_lockType; }
    void SetLockType(TADOLockType value) { m_lockType = value; }

    // Direct access by visible row (0-based) and field index, for views over many rows.
    int currentRow() const { return m_current; } // -1 when none
    void setCurrentRow(int row);
    QVariant value(int row, int col) const;
    QString displayText(int row, int col) const;

    // Time of the last Open: preparing, running and collecting the statement.
    qint64 lastOpenNs() const { return m_lastOpenNs; }
    // The last Open took rows its connection's prefetch had made ahead.
    bool lastOpenRanAhead() const { return m_lastOpenAhead; }

signals:
    void dataChanged();            // rows replaced: open, close, sort, filter
    void currentRowChanged(int row);
    void stateChanged();

private:
    friend class TField;
    friend class TStrings;
    friend class TADOConnection;
    void sqlChanged();
    void ensureActive(const char *what) const;
    void applyFilter();            // throws; leaves unfiltered on failure
    bool filterWanted() const;
    void computePass();            // throws from the filter text
    void rebuildVisible();
    void moveTo(int row);
    void endEdit();
    void emitReset();
    int resultRow(int row) const;  // visible row -> result row
    QVariant valueAt(int resultRow, int col) const;
    QString textAt(int resultRow, int col) const;

    TADOConnection *m_connection = nullptr;
    TStrings m_sql;
    TParameters m_params;
    std::shared_ptr<db::Result> m_result;
    std::vector<quint32> m_order;   // result rows in sort order
    std::vector<quint32> m_visible; // m_order filtered; used when m_filterApplied
    std::vector<bool> m_pass;       // per result row, when m_filterApplied
    bool m_filterApplied = false;
    int m_current = -1;
    bool m_bof = true;
    bool m_eof = true;
    quint64 m_generation = 0;
    TDataSetState m_state = dsInactive;
    QString m_sort;
    QString m_filter;
    bool m_filtered = false;
    FilterRecordEvent m_onFilterRecord;
    int m_commandTimeout = 30;
    TCursorType m_cursorType = ctStatic;
    TADOLockType m_lockType = ltOptimistic;
    qint64 m_lastOpenNs = 0;
    bool m_lastOpenAhead = false;
};

// ---- Data source ---------------------------------------------------------------------------

// One current row shared by every widget bound to the same query.
class TDataSource : public QObject {
    Q_OBJECT
public:
    explicit TDataSource(QObject *parent = nullptr);

    TADOQuery *DataSet() const { return m_dataSet; }
    void SetDataSet(TADOQuery *dataSet);

    int RecordCount() const;
    int FieldCount() const;
    int currentRow() const;
    void setCurrentRow(int row);
    QVariant value(int row, int col) const;
    QString displayText(int row, int col) const;
    TDataSetState State() const;

signals:
    void dataChanged();
    void currentRowChanged(int row);
    void stateChanged();

private:
    QPointer<TADOQuery> m_dataSet;
    QMetaObject::Connection m_c1, m_c2, m_c3, m_c4;
};
