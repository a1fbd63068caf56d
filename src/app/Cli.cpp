#include "Cli.h"

namespace Cli {
std::optional<int> runIfRequested(int, char *[])
{
    return std::nullopt;
}
}
