#pragma once
// Work on a file started ahead on a worker thread (start-up reads its workbook while the windows
// are built): whoever next asks for the same file, unchanged, takes the result instead of
// doing the work again. Anything else does the work as always, so errors read the same.

#include "headcache.h"

#include <QString>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>

namespace xls {

template <typename T>
class FilePrefetch {
public:
    // Starts make() on a worker thread, once any earlier one has ended. variant tells apart
    // work on the same file that gives different results. make gives nothing when it failed.
    // Work on the same file and variant, the file unchanged, goes on in place of a new start.
    void start(const QString &path, int variant, std::function<std::optional<T>()> make)
    {
        const std::optional<headcache::FileId> id = headcache::fileId(path);
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (id && m_entry && m_entry->path == path && m_entry->variant == variant && m_entry->id == *id)
                return;
        }
        drop();
        if (!id)
            return;
        std::lock_guard<std::mutex> hold(m_lock);
        try {
            m_entry = Entry{path, variant, *id, std::async(std::launch::async, [path, id = *id, make = std::move(make)] {
                try {
                    std::optional<T> made = make();
                    if (made && headcache::fileId(path) == id) // not changed while it was read
                        return made;
                } catch (...) {
                }
                return std::optional<T>();
            })};
        } catch (const std::system_error &) { // no thread to be had: the work is done when asked
            m_entry.reset();
        }
    }

    // The result for path and variant when the file is still as it was when the work started;
    // nothing otherwise. Waits for the work to end.
    std::optional<T> take(const QString &path, int variant)
    {
        std::future<std::optional<T>> made;
        headcache::FileId id;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (!m_entry || m_entry->path != path || m_entry->variant != variant)
                return std::nullopt;
            made = std::move(m_entry->made);
            id = m_entry->id;
            m_entry.reset();
        }
        std::optional<T> value = made.get();
        if (!value || headcache::fileId(path) != id) // replaced since
            return std::nullopt;
        return value;
    }

    // True while work started is still going.
    bool pending()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_entry && m_entry->made.valid()
               && m_entry->made.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    }

    // Waits for work nobody took and forgets it.
    void drop()
    {
        std::future<std::optional<T>> made;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_entry)
                made = std::move(m_entry->made);
            m_entry.reset();
        }
        if (made.valid())
            made.wait();
    }

private:
    struct Entry {
        QString path;
        int variant = 0;
        headcache::FileId id;
        std::future<std::optional<T>> made;
    };
    std::mutex m_lock;
    std::optional<Entry> m_entry;
};

} // namespace xls
