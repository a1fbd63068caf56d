#include "FoldRule.h"

std::uint32_t ModelNames::indexOf(const QString &provider, const QString &model)
{
    // A history names a handful of models: a scan from the newest beats a
    // hash table until hostile data names many.
    constexpr std::size_t kScan = 16;
    if (m_names.size() <= kScan) {
        for (std::size_t i = m_names.size(); i-- > 0;) {
            if (m_names[i].first == provider && m_names[i].second == model)
                return std::uint32_t(i);
        }
    } else {
        if (m_index.isEmpty()) {
            for (std::size_t i = 0; i < m_names.size(); ++i)
                m_index.insert(m_names[i], std::uint32_t(i));
        }
        if (const auto found = m_index.constFind(Name(provider, model)); found != m_index.cend())
            return *found;
    }
    m_names.emplace_back(provider, model);
    // Once filled, the table follows every name; until then the branch above
    // fills it from all of them when the scan is outgrown.
    if (!m_index.isEmpty())
        m_index.insert(m_names.back(), std::uint32_t(m_names.size() - 1));
    return std::uint32_t(m_names.size() - 1);
}
