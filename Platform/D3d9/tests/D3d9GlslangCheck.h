// For tests: GLSL sources checked by glslangValidator (Debian's glslang-tools), a stricter
// front end than the driver's. Sources are gathered, written to a scratch directory and
// checked by a few runs of the tool over many files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace Platform {

class GlslangBatch {
public:
    // `stage` is "vert" or "frag". A source added again is checked once.
    void Add(const char* stage, const std::string& text) {
        if (m_seen.insert(std::string(stage) + '\n' + text).second)
            m_sources.push_back({stage, text});
    }
    size_t Count() const { return m_sources.size(); }

    // Checks everything added and forgets it; false with the tool's report of the first
    // failing sources (and the text of the first) when any has an error.
    bool Check(std::string* report) {
        std::vector<Source> sources;
        sources.swap(m_sources);
        m_seen.clear();
        if (sources.empty())
            return true;
        const char* tmp = getenv("TMPDIR");
        std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/glslang-XXXXXX";
        if (!mkdtemp(dir.data())) {
            *report = "no scratch directory";
            return false;
        }
        std::vector<std::string> files;
        for (size_t i = 0; i < sources.size(); ++i) {
            files.push_back(dir + "/s" + std::to_string(i) + "." + sources[i].stage);
            std::ofstream(files.back()) << sources[i].text;
        }
        bool ok = true;
        constexpr size_t BATCH = 256;
        for (size_t first = 0; first < files.size() && ok; first += BATCH) {
            std::string command = "glslangValidator";
            for (size_t i = first; i < files.size() && i < first + BATCH; ++i)
                command += " " + files[i];
            command += " 2>&1";
            FILE* pipe = popen(command.c_str(), "r");
            if (!pipe) {
                *report = "glslangValidator does not run";
                ok = false;
                break;
            }
            std::string output;
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
                output.append(buffer, n);
            int status = pclose(pipe);
            if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                ok = false;
                *report = Failures(output, files, sources);
            }
        }
        for (const std::string& file : files)
            unlink(file.c_str());
        rmdir(dir.c_str());
        return ok;
    }

private:
    struct Source {
        std::string stage;
        std::string text;
    };

    // The tool's lines for the files with errors, then the first such file's text.
    static std::string Failures(const std::string& output, const std::vector<std::string>& files,
                                const std::vector<Source>& sources) {
        std::string report, current, firstText;
        size_t start = 0;
        while (start < output.size()) {
            size_t end = output.find('\n', start);
            if (end == std::string::npos)
                end = output.size();
            std::string line = output.substr(start, end - start);
            start = end + 1;
            for (const std::string& file : files) {
                if (line == file)
                    current = line;
            }
            if (line.find("ERROR") == std::string::npos && line.find("not found") == std::string::npos)
                continue;
            if (report.size() < 8192)
                report += current + ": " + line + "\n";
            for (size_t i = 0; firstText.empty() && i < files.size(); ++i) {
                if (files[i] == current)
                    firstText = sources[i].text;
            }
        }
        if (report.empty())
            report = output.substr(0, 4096);
        return report + "\n" + firstText;
    }

    std::vector<Source> m_sources;
    std::set<std::string> m_seen;
};

}  // namespace Platform
