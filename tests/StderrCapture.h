// Catches what is written to the standard error stream, where GDAL's default
// error handler prints.
#ifndef FZ_STDERR_CAPTURE_H
#define FZ_STDERR_CAPTURE_H

#include <cstdio>
#include <string>

#include <unistd.h>

namespace fztest {

/// Everything written to file descriptor 2 while the object lives.
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        saved = dup(2);
        file = std::tmpfile();
        dup2(fileno(file), 2);
    }
    ~StderrCapture()
    {
        restore();
        std::fclose(file);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string text()
    {
        restore();
        std::string out;
        std::rewind(file);
        for (int c; (c = std::fgetc(file)) != EOF;)
            out += char(c);
        return out;
    }

private:
    void restore()
    {
        if (saved < 0)
            return;
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        saved = -1;
    }
    int saved = -1;
    std::FILE* file = nullptr;
};

}  // namespace fztest

#endif
