#pragma once

#include <VantrelEntry.h>

#include <functional>

// What a visiting read hands each record to, in the order the data source
// defines, with an undated record already dated at the time of reading. The
// record is the reader's own and lives only for the call: a caller keeps what
// it needs by copying. Returning false ends the read as soon as the reader
// can (no further record is handed over); the read then reports that it was
// stopped.
using EntryVisitor = std::function<bool(const VantrelEntry &)>;
