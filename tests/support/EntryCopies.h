#pragma once

#include <EntrySource.h>

#include <vector>

// Entries copied out of the lists the product shares, for comparing whole
// reads in tests and for measuring a copy in benchmarks. The product never
// copies a list: it walks it (EntryList::forEach).

// Every entry of list, in order, undated ones at the list's time of reading.
inline std::vector<VantrelEntry> entriesOf(const EntryList &list)
{
    std::vector<VantrelEntry> out;
    out.reserve(list.size());
    list.forEach([&](const VantrelEntry &e) { out.push_back(e); });
    return out;
}

// One read of source, copied out.
inline std::vector<VantrelEntry> fetchEntries(EntrySource &source)
{
    return entriesOf(source.fetchEntryList(FileChanges::unknown()));
}
