/*
 * Looks for the lean program relative to the running executable's own path, so neither the working
 * directory nor PATH matters.
 */
#include "LeanStatusProgram.h"

#include <climits>
#include <string>

#include <unistd.h>

namespace LeanStatusProgram {

void exec(char *argv[])
{
    char self[PATH_MAX];
    // readlink writes no terminator; one byte stays free for it.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return;
    self[n] = '\0';
    std::string folder(self);
    folder.erase(folder.rfind('/'));
    for (const std::string &candidate : {folder + "/meterlark-status", folder + "/../libexec/meterlark/meterlark-status"}) {
        if (::access(candidate.c_str(), X_OK) == 0)
            ::execv(candidate.c_str(), argv);  // returns only when it failed
    }
}

} // namespace LeanStatusProgram
