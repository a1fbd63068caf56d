#pragma once

#include <EntryList.h>

// Where the engine's refreshes get their entries (the agent's data source).
// fetchEntryList runs on background threads, possibly several calls at once, and
// never throws: whatever cannot be read is simply missing from the list.
class EntrySource {
public:
    virtual ~EntrySource() = default;
    virtual EntryList fetchEntryList() = 0;
};
