#include "Platform/User/MessageBox.h"

#include "Platform/User/UserText.h"

#include <cstdio>
#include <string>

namespace Platform {

int MessageBox(void* owner, const wchar* text, const wchar* caption, unsigned type) {
    std::string line = UserTextToUtf8(caption);
    line += ": ";
    line += UserTextToUtf8(text);
    line += '\n';
    // One write call, so that lines from two threads never interleave.
    fwrite(line.data(), 1, line.size(), stderr);
    fflush(stderr);
    return IDOK;
}

}  // namespace Platform
