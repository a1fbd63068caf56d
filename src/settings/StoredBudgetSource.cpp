#include "StoredBudgetSource.h"

#include "SettingsStore.h"

#include <QDir>
#include <QFile>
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
    m_watcher.watchAlso({});
}

// The file when it exists (edits in place), and the nearest existing folder
// on its path (the store replaces the file by a rename; a missing folder may
// be made later). Called again after each report naming them, because a replaced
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
        m_watcher.watchAlso(wanted);
        m_watched = wanted;
        const QStringList now = wantedPaths();
        if (now == wanted)
            return;
        wanted = now;
    }
}

void StoredBudgetSource::reviewChanges(const FileChanges &changes)
{
    // The report names a watched folder's entries, or the file under its
    // own folder's.
    const auto named = [&changes](const QString &path) {
        const std::string native = QFile::encodeName(path).toStdString();
        return changes.touches(native);
    };
    bool touched = changes.everything || named(QFileInfo(m_filePath).absolutePath());
    for (const QString &path : std::as_const(m_watched))
        touched = touched || named(path);
    if (!touched)
        return;
    watch();
    m_budget.store(SettingsStore::storedBudget(m_filePath), std::memory_order_relaxed);
}
