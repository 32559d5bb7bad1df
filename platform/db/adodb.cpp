/*
 * Answers the query-layer calls as a connection and a query that are never open. Both Open methods
 * and OpenWorkbook end in notReady, which throws, so no workbook is read and no row exists; the
 * reading methods return matching closed or empty values. Settings such as timeout, sort and
 * filter are simply stored. The quoting functions need no engine and build real statement text.
 * adoconnection.cpp defines the same TADOConnection members, so one program can link only one of
 * the two.
 */
#include "adodb.h"

// Placeholder bodies until the engine lands; every entry point exists so callers link.

namespace {
// Uses the kind the header promises for connect and statement failures, so handlers written for
// those catch it. It never returns, so nothing after a call to it runs.
[[noreturn]] void notReady()
{
    throw KindError(QStringLiteral("EOleException"), QStringLiteral("The query engine is not available yet"));
}
} // namespace

namespace db { class Engine {}; struct Result {}; }

QString QuoteIdent(const QString &name)
{
    if (!name.contains(QLatin1Char(']')))
        return QLatin1Char('[') + name + QLatin1Char(']');
    // SQLite ends a bracketed name at the first "]" and offers no escape for it, so such a name
    // goes into double quotes instead: a]b"c becomes "a]b""c".
    QString q = name;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}
// The "$" joins the name before quoting, so it ends up inside the brackets: PLRN and Prices give
// [PLRN].[Prices$].
QString SheetTableRef(const QString &db, const QString &sheet) { return QuoteIdent(db) + QLatin1Char('.') + QuoteIdent(sheet + QLatin1Char('$')); }
// Adds no "$" of its own; passing the listed name Prices$ to SheetTableRef would give [Prices$$].
QString ListedTableRef(const QString &db, const QString &t) { return QuoteIdent(db) + QLatin1Char('.') + QuoteIdent(t); }
// O'Brien becomes 'O''Brien', so the inner apostrophe cannot end the literal early.
QString QuoteString(const QString &v) { QString q = v; q.replace(QLatin1Char('\''), QLatin1String("''")); return QLatin1Char('\'') + q + QLatin1Char('\''); }

struct TADOConnection::Private { QString cs; QString dbName; bool connected = false; int timeout = 15; bool login = true; TConnectMode mode = cmUnknown; };
TADOConnection::TADOConnection() : d(new Private) {}
// Defaulted here rather than in the header because unique_ptr needs the complete Private to delete
// it.
TADOConnection::~TADOConnection() = default;
QString TADOConnection::ConnectionString() const { return d->cs; }
void TADOConnection::SetConnectionString(const QString &v) { d->cs = v; }
QString TADOConnection::DataSource() const { return {}; }
QString TADOConnection::ExtendedProperties() const { return {}; }
bool TADOConnection::HasHeaderRow() const { return true; }
QString TADOConnection::DatabaseName() const { return d->dbName; }
void TADOConnection::SetDatabaseName(const QString &n) { d->dbName = n; }
void TADOConnection::Open() { notReady(); }
void TADOConnection::OpenWorkbook(xls::Workbook &&) { notReady(); }
void TADOConnection::Close() { d->connected = false; }
bool TADOConnection::Connected() const { return d->connected; }
void TADOConnection::SetConnected(bool v) { if (v) Open(); else Close(); }
QStringList TADOConnection::GetTableNames(bool) const { return {}; }
int TADOConnection::CommandTimeout() const { return d->timeout; }
void TADOConnection::SetCommandTimeout(int s) { d->timeout = s; }
bool TADOConnection::LoginPrompt() const { return d->login; }
void TADOConnection::SetLoginPrompt(bool v) { d->login = v; }
TConnectMode TADOConnection::Mode() const { return d->mode; }
void TADOConnection::SetMode(TConnectMode v) { d->mode = v; }
TADOConnection::Timings TADOConnection::LastOpenTimings() const { return {}; }
db::Engine *TADOConnection::engine() const { return nullptr; }

TFieldType TField::DataType() const { return ftUnknown; }
// -1 is the header's mark for a column that is gone; the value readers below likewise answer as
// for a null cell.
int TField::Index() const { return -1; }
int TField::Size() const { return 0; }
QVariant TField::Value() const { return {}; }
QString TField::AsString() const { return {}; }
double TField::AsFloat() const { return 0; }
int TField::AsInteger() const { return 0; }
bool TField::IsNull() const { return true; }
int TField::resolve() const { return -1; }

void TStrings::Clear() { m_lines.clear(); }
void TStrings::Add(const QString &l) { m_lines << l; }
// Splits at line feeds only and keeps empty parts, so Text() gives the same string back: "a\n" is
// held as two lines, a and an empty one.
void TStrings::SetText(const QString &t) { m_lines = t.split(QLatin1Char('\n')); }

TParameter *TParameters::FindParam(const QString &) { return nullptr; }
TParameter &TParameters::ParamByName(const QString &n) { throw KindError(QStringLiteral("EDatabaseError"), QStringLiteral("Parameter '%1' not found").arg(n)); }

TADOQuery::TADOQuery(QObject *parent) : QObject(parent) {}
TADOQuery::~TADOQuery() = default;
TADOConnection *TADOQuery::Connection() const { return m_connection; }
void TADOQuery::SetConnection(TADOConnection *c) { m_connection = c; }
void TADOQuery::Open() { notReady(); }
void TADOQuery::Close() {}
bool TADOQuery::Active() const { return false; }
void TADOQuery::SetActive(bool v) { if (v) Open(); else Close(); }
int TADOQuery::RecordCount() const { return 0; }
void TADOQuery::First() {}
void TADOQuery::Last() {}
void TADOQuery::Next() {}
void TADOQuery::Prior() {}
void TADOQuery::MoveBy(int) {}
// Eof and Bof are both true, as for an empty result, so a loop that runs until Eof makes no pass.
bool TADOQuery::Eof() const { return true; }
bool TADOQuery::Bof() const { return true; }
int TADOQuery::RecNo() const { return 0; }
void TADOQuery::SetRecNo(int) {}
int TADOQuery::FieldCount() const { return 0; }
TField TADOQuery::Field(int) const { return {}; }
QList<TField> TADOQuery::Fields() const { return {}; }
// The default handle has no query, so IsValid() tells the caller that the column is absent;
// FieldByName throws instead.
TField TADOQuery::FindField(const QString &) const { return {}; }
TField TADOQuery::FieldByName(const QString &n) const { throw KindError(QStringLiteral("EDatabaseError"), QStringLiteral("Field '%1' not found").arg(n)); }
int TADOQuery::FieldIndex(const QString &) const { return -1; }
void TADOQuery::SetSort(const QString &s) { m_sort = s; }
void TADOQuery::SetFilter(const QString &f) { m_filter = f; }
void TADOQuery::SetFiltered(bool v) { m_filtered = v; }
void TADOQuery::Edit() {}
void TADOQuery::Cancel() {}
bool TADOQuery::CanModify() const { return false; }
void TADOQuery::setCurrentRow(int) {}
QVariant TADOQuery::value(int, int) const { return {}; }
QString TADOQuery::displayText(int, int) const { return {}; }

TDataSource::TDataSource(QObject *parent) : QObject(parent) {}
// Held in a QPointer, so it turns null by itself if the query is destroyed first.
void TDataSource::SetDataSet(TADOQuery *q) { m_dataSet = q; }
int TDataSource::RecordCount() const { return 0; }
int TDataSource::FieldCount() const { return 0; }
int TDataSource::currentRow() const { return -1; }
void TDataSource::setCurrentRow(int) {}
QVariant TDataSource::value(int, int) const { return {}; }
QString TDataSource::displayText(int, int) const { return {}; }
TDataSetState TDataSource::State() const { return dsInactive; }
