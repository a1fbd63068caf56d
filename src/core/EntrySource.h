#pragma once

#include <EntryList.h>
#include <FileChanges.h>

// Where the engine's refreshes get their entries (the agent's data source).
// fetchEntryList runs on the background pool (BackgroundWork), and never throws:
// whatever cannot be read is simply missing from the list. changes says what
// changed on disk since the previous call made by the same engine (see
// FileChanges; FileChanges::unknown() when nothing watches); a source that
// keeps what it read may look again only where it says something changed.
class EntrySource {
public:
    virtual ~EntrySource() = default;
    virtual EntryList fetchEntryList(const FileChanges &changes) = 0;
};
