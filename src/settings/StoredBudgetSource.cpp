#include "StoredBudgetSource.h"

#include "SettingsStore.h"

#include <QDir>
#include <QFileInfo>

StoredBudgetSource::StoredBudgetSource(const QString &filePath, QObject *parent)
    : SettingsSource(parent)
    , m_filePath(filePath)
    , m_budget(SettingsStore::storedBudget(filePath))
{
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &StoredBudgetSource::reload);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &StoredBudgetSource::reload);
    watch();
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
        QStringList stale = m_watcher.files() + m_watcher.directories();
        for (const QString &path : std::as_const(wanted))
            stale.removeAll(path);
        if (!stale.isEmpty())
            m_watcher.removePaths(stale);
        const QStringList watched = m_watcher.files() + m_watcher.directories();
        for (const QString &path : std::as_const(wanted))
            if (!watched.contains(path))
                m_watcher.addPath(path);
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
