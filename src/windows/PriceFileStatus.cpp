/*
 * Holds a display copy of the price file's path and state, and signals only when a fresh reading
 * differs from the copy.
 */
#include "PriceFileStatus.h"

#include <QDir>

PriceFileStatus::PriceFileStatus(const QString &path, std::function<QString()> stateSource, QObject *parent)
    : QObject(parent)
    , m_path(path)
    , m_stateSource(std::move(stateSource))
    , m_state(m_stateSource())
{
    const QString home = QDir::homePath();
    // The slash keeps /home/user2 from being shortened as if it lay in /home/user.
    if (m_path.startsWith(home + u'/'))
        m_path = u'~' + m_path.mid(home.size());
}

void PriceFileStatus::update()
{
    QString state = m_stateSource();
    if (state == m_state)
        return;
    m_state = std::move(state);
    Q_EMIT stateChanged();
}
