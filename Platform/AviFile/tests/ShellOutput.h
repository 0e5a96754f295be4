// What a shell command writes to standard output, byte for byte ("" when it does not
// run): the AVI tests ask ffmpeg and ffprobe about the files we write with it.
#pragma once

#include <cstdio>
#include <string>

inline std::string ShellOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}
