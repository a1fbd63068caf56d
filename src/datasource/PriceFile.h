#pragma once

#include "ModelPricing.h"

#include <QString>

#include <string>
#include <vector>

// The user's own prices, one optional JSON file (the application passes its
// path: $XDG_CONFIG_HOME/meterlark/prices.json):
//
//     {"models": {"<provider>/<model>": {"input": 2.5, "output": 10}, ...}}
//
// in US dollars per 1,000,000 tokens. Parsed strictly (StrictJson). An entry
// that is not an object, or whose input or output price is missing, not a
// number, not finite or negative, is a problem of that entry alone: it is
// left out and the others are used. A file that cannot be used at all (not
// JSON, not an object, no "models" object, not a regular file, unreadable,
// too large) is one problem and gives no entries. Nothing here writes the
// file, and nothing blocks on it (a FIFO is never opened for a read that
// waits).
namespace PriceFile {

// Larger files are not price files; they count as unusable.
inline constexpr std::size_t kMaximumSize = std::size_t(4) << 20;

struct Problem {
    bool wholeFile = false;
    QString key;   // the entry's key (when not wholeFile)
    QString what;  // for example: "input" is negative
    friend bool operator==(const Problem &, const Problem &) = default;
};

struct Contents {
    enum class State { absent, used, unusable };
    State state = State::absent;
    std::string bytes;                      // as read (empty unless read)
    std::vector<ModelPricing::Listed> entries;  // usable entries, keys unique, in the file's order
    std::vector<Problem> problems;          // in the file's order
};

// The contents of a file holding bytes (state used or unusable).
Contents parse(std::string bytes);
// Reads and parses the file at path; absent when nothing is there (a
// dangling symbolic link included).
Contents read(const QString &path);

// One line without a line feed, naming the file and the entry:
//   meterlark: price file /home/u/.config/meterlark/prices.json: "openai/x": "input" is negative; entry ignored
// Texts from the file or the path are shown with control characters replaced.
QString problemLine(const QString &path, const Problem &problem);

// The state as the Settings window shows it: "none", "N models", or the
// first problem found.
QString summary(const Contents &contents);

} // namespace PriceFile
