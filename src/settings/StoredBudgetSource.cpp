#include "StoredBudgetSource.h"

#include "SettingsStore.h"

#include <QDir>
#include <QFileInfo>

StoredBudgetSource::StoredBudgetSource(const QString &filePath, FileWatcher &watcher, QObject *parent)
    : SettingsSource(parent)
    , m_filePath(filePath)
    , m_watcher(watcher)
    , m_budget(SettingsStore::storedBudget(filePath))
{
    watch();
}

StoredBudgetSource::~StoredBudgetSource()
{
    // Once this returns no notification runs; one already posted to this
    // object goes with it.
    m_watcher.watchAlso({}, nullptr);
}

// The file when it exists (edits in place), and the nearest existing folder
// on its path (the store replaces the file by a rename; a missing folder may
// be made later). Called again after each notification, because a replaced
// file or a new folder needs a new watch. A folder made between looking and
// watching would go unheard (its parent's watch came too late), so the path
// is looked at again after each change of the watches until it holds still.
void StoredBudgetSource::watch()
{
    const auto wantedPaths = [this] {
        QStringList wanted;
        if (QFileInfo(m_filePath).isFile())
            wanted << m_filePath;
        QString folder = QFileInfo(m_filePath).absolutePath();
        while (!QFileInfo(folder).isDir() && folder != QDir::rootPath())
            folder = QFileInfo(folder).absolutePath();
        wanted << folder;
        return wanted;
    };
    for (QStringList wanted = wantedPaths();;) {
        // Every call: a file replaced under the same name needs its new watch.
        m_watcher.watchAlso(wanted, [this] {
            // On the watcher's thread: the reading happens on this object's.
            QMetaObject::invokeMethod(this, &StoredBudgetSource::reload, Qt::QueuedConnection);
        });
        const QStringList now = wantedPaths();
        if (now == wanted)
            return;
        wanted = now;
    }
}

void StoredBudgetSource::reload()
{
    watch();
    const double budget = SettingsStore::storedBudget(m_filePath);
    if (budget == m_budget.load(std::memory_order_relaxed))
        return;
    m_budget.store(budget, std::memory_order_relaxed);
    Q_EMIT changed();
}
