#include "adodb.h"
#include "columnstore.h"
#include "engine.h"

#include "fileprefetch.h"
#include "workbookfile.h"

#include <QElapsedTimer>
#include <QHash>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

namespace {

const QString kOle = QStringLiteral("EOleException");

struct Item {
    QString key;
    QString value;
};

// "key=value;key=value", values optionally in double or single quotes (a doubled quote
// stands for itself). A chunk without "=" continues the previous value, so an unquoted path
// that holds a ";" still reads whole.
QList<Item> parseItems(const QString &text)
{
    QList<Item> items;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        qsizetype eq = -1, j = i;
        while (j < n && text[j] != QLatin1Char(';')) {
            if (text[j] == QLatin1Char('=')) { eq = j; break; }
            ++j;
        }
        if (eq < 0) { // no "=": part of the previous value
            const QString chunk = text.mid(i, j - i);
            // "Data Source=C:\a;b.xls;HDR=NO" first yields C:\a, then the chunk b.xls is joined
            // back to give C:\a;b.xls. A chunk before the first pair has nothing to join and is
            // dropped, like "Excel 8.0" in "Excel 8.0;HDR=NO".
            if (!items.isEmpty())
                items.last().value += QLatin1Char(';') + chunk;
            i = j + 1;
            continue;
        }
        Item item;
        item.key = text.mid(i, eq - i).trimmed();
        i = eq + 1;
        while (i < n && text[i] == QLatin1Char(' '))
            ++i;
        // Inside quotes ";" and "=" are plain text, so a whole nested property list can be one
        // value. A quote that is never closed runs to the end of the string.
        if (i < n && (text[i] == QLatin1Char('"') || text[i] == QLatin1Char('\''))) {
            const QChar q = text[i++];
            while (i < n) {
                if (text[i] == q) {
                    if (i + 1 < n && text[i + 1] == q) { item.value += q; i += 2; continue; }
                    ++i;
                    break;
                }
                item.value += text[i++];
            }
            while (i < n && text[i] != QLatin1Char(';'))
                ++i;
        } else {
            qsizetype e = i;
            while (e < n && text[e] != QLatin1Char(';'))
                ++e;
            item.value = text.mid(i, e - i).trimmed();
            i = e;
        }
        ++i; // past ";"
        items << item;
    }
    return items;
}

QString itemValue(const QList<Item> &items, const QString &key, bool *found = nullptr)
{
    // The first match wins when a key is repeated; found tells a missing key from one with an
    // empty value.
    for (const Item &it : items)
        if (it.key.compare(key, Qt::CaseInsensitive) == 0) {
            if (found) *found = true;
            return it.value;
        }
    if (found) *found = false;
    return {};
}

} // namespace

namespace {

// Statements run on a worker over prefetched tables, for start-up's queries to take. The rows
// do not depend on the engine that made them, only on the tables, which no one changes.
class RunAhead {
public:
    // The statements run once warmed, the work still going on over the tables, has ended: on
    // a thread of their own, or here, before the constructor returns.
    RunAhead(std::shared_ptr<const db::Store> store, std::shared_future<void> warmed, QString schema,
             QStringList statements, bool beside)
        : m_state(std::make_shared<State>())
    {
        m_state->schema = std::move(schema);
        m_state->pending = statements;
        if (!beside) {
            run(m_state, store, warmed, statements);
            return;
        }
        try {
            m_job = std::async(std::launch::async, [state = m_state, store = std::move(store),
                                                    warmed = std::move(warmed), statements] {
                run(state, store, warmed, statements);
            });
        } catch (const std::system_error &) { // no thread to be had: the queries run as always
            m_state->pending.clear();
            m_state->finished = true;
        }
    }
    ~RunAhead()
    {
        m_state->cancelled = true;
        if (m_job.valid())
            m_job.wait();
    }
    const QString &schema() const { return m_state->schema; }
    // The rows of sql, waiting for them while they are being made; each is taken once.
    std::shared_ptr<db::Result> take(const QString &sql)
    {
        std::unique_lock<std::mutex> hold(m_state->lock);
        m_state->changed.wait(hold, [&] { return m_state->finished || !m_state->pending.contains(sql); });
        return m_state->done.take(sql);
    }
    // The worker's engine, once it is done with it.
    std::unique_ptr<db::Engine> takeEngine()
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        return m_state->finished ? std::move(m_state->engine) : nullptr;
    }

private:
    struct State;
    static void run(const std::shared_ptr<State> &state, const std::shared_ptr<const db::Store> &store,
                    const std::shared_future<void> &warmed, const QStringList &statements)
    {
        std::unique_ptr<db::Engine> engine;
        // Whatever happens here, nobody is left waiting for a statement.
        const auto done = qScopeGuard([&] {
            std::lock_guard<std::mutex> hold(state->lock);
            state->engine = std::move(engine);
            state->pending.clear();
            state->finished = true;
            state->changed.notify_all();
        });
        try {
            engine = std::make_unique<db::Engine>(store, state->schema);
            if (warmed.valid())
                warmed.wait();
            for (const QString &sql : statements) {
                if (state->cancelled)
                    break;
                std::shared_ptr<db::Result> rows;
                try {
                    rows = engine->run(sql, {}, 0);
                } catch (const std::exception &) { // the query runs it again and reports it
                }
                std::lock_guard<std::mutex> hold(state->lock);
                state->pending.removeOne(sql);
                if (rows)
                    state->done.insert(sql, std::move(rows));
                state->changed.notify_all();
            }
        } catch (...) { // no engine, no memory: the queries run as always
            engine.reset();
        }
    }
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        QString schema;
        QStringList pending;
        QHash<QString, std::shared_ptr<db::Result>> done;
        std::unique_ptr<db::Engine> engine;
        bool finished = false;
        std::atomic<bool> cancelled{false};
    };
    std::shared_ptr<State> m_state;
    std::future<void> m_job;
};

// In this order: the run-ahead ends before the sorts it waits for, and they before the tables go.
struct Prefetched {
    std::shared_ptr<db::Store> store;
    std::shared_future<void> warmed; // the first worksheet's warm-up, still running
    std::shared_ptr<RunAhead> ahead;
};

} // namespace

struct TADOConnection::Private {
    QString connectionString;
    QString databaseName;
    std::shared_ptr<const db::Store> store;
    std::unique_ptr<db::Engine> engine;
    std::shared_ptr<RunAhead> ahead;
    // Work on the tables that may still run (sorts): statements wait for it. Goes before them.
    std::shared_future<void> warmed;
    int commandTimeout = 15;
    bool loginPrompt = true;
    TConnectMode mode = cmUnknown;
    Timings timings;
    QList<TADOQuery *> queries;
};

TADOConnection::TADOConnection() : d(new Private) {}

TADOConnection::~TADOConnection()
{
    for (TADOQuery *q : std::as_const(d->queries))
        q->m_connection = nullptr;
    Close(); // the tables go beside
}

QString TADOConnection::ConnectionString() const { return d->connectionString; }

void TADOConnection::SetConnectionString(const QString &value)
{
    Close();
    d->connectionString = value;
}

QString TADOConnection::DataSource() const
{
    return itemValue(parseItems(d->connectionString), QStringLiteral("Data Source"));
}

QString TADOConnection::ExtendedProperties() const
{
    return itemValue(parseItems(d->connectionString), QStringLiteral("Extended Properties"));
}

bool TADOConnection::HasHeaderRow() const
{
    const QList<Item> items = parseItems(d->connectionString);
    bool found = false;
    QString hdr = itemValue(items, QStringLiteral("HDR"), &found);
    // A top-level HDR takes precedence. Otherwise the extended properties are parsed as a list of
    // their own.
    if (!found)
        hdr = itemValue(parseItems(itemValue(items, QStringLiteral("Extended Properties"))),
                        QStringLiteral("HDR"), &found);
    // Only NO, in any letter case, turns the header row off; any other value counts as yes.
    return !found || hdr.compare(QLatin1String("NO"), Qt::CaseInsensitive) != 0;
}

QString TADOConnection::DatabaseName() const
{
    if (!d->databaseName.isEmpty())
        return d->databaseName;
    // The file name after the last separator of either kind, as the path was written.
    QString name = DataSource();
    // lastIndexOf gives -1 when a separator is absent, so a bare name is kept from position 0. In
    // C:\data/PLRN.xls the later separator is at 7, leaving PLRN.xls and, once the suffix goes,
    // PLRN.
    name = name.mid(std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1);
    if (name.endsWith(QLatin1String(".xls"), Qt::CaseInsensitive))
        name.chop(4);
    else if (name.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive))
        name.chop(5);
    return name;
}

void TADOConnection::SetDatabaseName(const QString &name) { d->databaseName = name; }

namespace {
QStringList &installedProviders()
{
    // Jet reads .xls, ACE 12.0 .xlsx: both stand for our own reader.
    static QStringList providers{QStringLiteral("Microsoft.Jet.OLEDB.4.0"), QStringLiteral("Microsoft.ACE.OLEDB.12.0")};
    return providers;
}
} // namespace

void TADOConnection::RegisterProvider(const QString &name)
{
    if (!IsProviderRegistered(name))
        installedProviders().append(name);
}

void TADOConnection::UnregisterProvider(const QString &name)
{
    installedProviders().removeIf([&](const QString &p) { return p.compare(name, Qt::CaseInsensitive) == 0; });
}

bool TADOConnection::IsProviderRegistered(const QString &name)
{
    return installedProviders().contains(name, Qt::CaseInsensitive);
}

namespace {

// From this many rows of the first worksheet on, its sorts and statements run on threads of
// their own while Open takes the tables; a smaller list is done with them first (a thread
// costs more).
constexpr std::uint32_t kWorkBesideRows = 16384;

xls::FilePrefetch<Prefetched> &prefetched()
{
    static xls::FilePrefetch<Prefetched> prefetch;
    return prefetch;
}

} // namespace

void TADOConnection::Prefetch(const QString &path, bool header, std::function<void(const db::Table &)> warm,
                              const QString &schema, std::function<QStringList(const db::Table &)> statements)
{
    prefetched().start(path, header ? 1 : 0, [path, header, warm = std::move(warm), schema,
                                              statements = std::move(statements)] {
        // A failed read gives nothing: Open reads again and reports it.
        xls::Workbook wb = xls::readWorkbook(path);
        QStringList ahead;
        // A big first worksheet's warm-up runs on a thread of its own, started now so that it
        // is up when the table is built; it goes on while the other tables are built and
        // after: Open takes the tables as soon as they are all built, and statements wait for
        // it. It holds its table, so that a build that fails after it began does not take it
        // away. (The promise goes first: a failed build breaks it, and the thread ends.)
        const auto sheet = std::find_if(wb.sheets.begin(), wb.sheets.end(),
                                        [](const xls::Sheet &s) { return s.kind == xls::SheetKind::Worksheet; });
        const bool beside = sheet != wb.sheets.end() && sheet->nrows >= kWorkBesideRows;
        std::shared_future<void> warmed;
        std::promise<std::shared_ptr<const db::Table>> firstTable;
        if (beside && warm) {
            try {
                warmed = std::async(std::launch::async, [table = firstTable.get_future(), warm]() mutable {
                    std::shared_ptr<const db::Table> first;
                    try {
                        first = table.get();
                    } catch (const std::future_error &) { // no table came
                    }
                    if (first)
                        warm(*first);
                }).share();
            } catch (const std::system_error &) { // no thread to be had: warm up in the build
            }
        }
        bool handed = false;
        auto store = db::buildStore(wb, header, [&](const std::shared_ptr<const db::Table> &first) {
            if (statements)
                ahead = statements(*first);
            if (warmed.valid()) {
                firstTable.set_value(first);
                handed = true;
            } else if (warm) {
                warm(*first);
            }
        });
        if (warmed.valid() && !handed)
            firstTable.set_value(nullptr); // no worksheet: nothing to warm up
        Prefetched made{std::move(store), warmed, nullptr};
        if (!ahead.isEmpty())
            made.ahead = std::make_shared<RunAhead>(made.store, warmed, schema, ahead, beside);
        return std::optional<Prefetched>(std::move(made));
    });
}

void TADOConnection::DropPrefetch()
{
    prefetched().drop();
}

bool TADOConnection::PrefetchPending()
{
    return prefetched().pending();
}

void TADOConnection::Open()
{
    if (Connected())
        return;
    const QString provider = itemValue(parseItems(d->connectionString), QStringLiteral("Provider"));
    if (!provider.isEmpty() && !IsProviderRegistered(provider))
        throw KindError(kOle, QStringLiteral("Provider cannot be found. It may not be properly installed."));
    const QString path = DataSource();
    if (path.isEmpty())
        throw KindError(kOle, QStringLiteral("The connection string names no workbook (Data Source is missing)"));
    QElapsedTimer timer;
    timer.start();
    if (auto made = prefetched().take(path, HasHeaderRow() ? 1 : 0)) {
        // Statements run ahead name the workbook by its database name: only the same name takes
        // them.
        if (made->ahead && made->ahead->schema() == DatabaseName())
            d->ahead = std::move(made->ahead);
        d->warmed = std::move(made->warmed);
        openStore(std::move(made->store), 0, timer);
        return;
    }
    db::awaitReleased(); // one list in memory at a time
    xls::Workbook wb;
    try {
        wb = xls::readWorkbook(path);
    } catch (const xls::Error &e) {
        throw KindError(kOle, e.message());
    } catch (const KindError &e) {
        throw KindError(kOle, e.text());
    } catch (const std::bad_alloc &) {
        throw KindError(kOle, QStringLiteral("Not enough memory to read %1").arg(path));
    } catch (const std::exception &e) {
        throw KindError(kOle, QString::fromUtf8(e.what()));
    }
    openLoaded(wb, timer.nsecsElapsed());
}

void TADOConnection::OpenWorkbook(xls::Workbook &&workbook)
{
    Close();
    db::awaitReleased(); // the tables it had are gone before the new ones are built
    xls::Workbook wb = std::move(workbook);
    openLoaded(wb, 0);
}

void TADOConnection::openLoaded(xls::Workbook &wb, qint64 readNs)
{
    QElapsedTimer timer;
    timer.start();
    std::shared_ptr<db::Store> store;
    try {
        store = db::buildStore(wb, HasHeaderRow());
    } catch (const std::bad_alloc &) {
        throw KindError(kOle, QStringLiteral("Not enough memory to load the workbook"));
    }
    openStore(std::move(store), readNs, timer);
}

void TADOConnection::openStore(std::shared_ptr<db::Store> store, qint64 readNs, const QElapsedTimer &loadTimer)
{
    d->store = std::move(store);
    // With statements run ahead, the engine comes with the first statement they do not serve:
    // theirs once they are done, or one made then.
    if (!d->ahead) {
        try {
            liveEngine();
        } catch (...) {
            d->store.reset();
            throw;
        }
    }
    d->timings.readNs = readNs;
    d->timings.loadNs = loadTimer.nsecsElapsed();
}

void TADOConnection::Close()
{
    d->ahead.reset();
    awaitTables();
    d->warmed = {};
    d->engine.reset();
    db::releaseBeside(std::move(d->store));
}

void TADOConnection::awaitTables()
{
    if (d->warmed.valid())
        d->warmed.wait(); // a failed warm-up only leaves its work to the statements
}

std::shared_ptr<db::Result> TADOConnection::takeRunAhead(const QString &sql)
{
    return d->ahead ? d->ahead->take(sql) : nullptr;
}

bool TADOConnection::Connected() const { return d->store != nullptr; }

void TADOConnection::SetConnected(bool value)
{
    if (value)
        Open();
    else
        Close();
}

QStringList TADOConnection::GetTableNames(bool) const
{
    if (!Connected())
        const_cast<TADOConnection *>(this)->Open(); // as the component does: connect on demand
    QStringList names;
    for (const auto &t : d->store->tables)
        names << t->name;
    return names;
}

int TADOConnection::CommandTimeout() const { return d->commandTimeout; }
void TADOConnection::SetCommandTimeout(int seconds) { d->commandTimeout = seconds; }
bool TADOConnection::LoginPrompt() const { return d->loginPrompt; }
void TADOConnection::SetLoginPrompt(bool value) { d->loginPrompt = value; }
TConnectMode TADOConnection::Mode() const { return d->mode; }
void TADOConnection::SetMode(TConnectMode value) { d->mode = value; }
TADOConnection::Timings TADOConnection::LastOpenTimings() const { return d->timings; }
// Owned by the connection and gone after Close, so callers must not keep the pointer.
db::Engine *TADOConnection::engine() const { return d->engine.get(); }

db::Engine &TADOConnection::liveEngine()
{
    if (!d->engine && d->ahead)
        d->engine = d->ahead->takeEngine();
    if (!d->engine) {
        try {
            d->engine = std::make_unique<db::Engine>(d->store, DatabaseName());
        } catch (const std::bad_alloc &) {
            throw KindError(kOle, QStringLiteral("Not enough memory to load the workbook"));
        }
    }
    return *d->engine;
}

void TADOConnection::attachQuery(TADOQuery *query)
{
    if (!d->queries.contains(query))
        d->queries << query;
}

// A query has to leave the list before it dies, because the connection's destructor writes through
// every pointer still in it.
void TADOConnection::detachQuery(TADOQuery *query) { d->queries.removeAll(query); }
